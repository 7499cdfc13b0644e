#include "mgr/recovery.h"

#include "platform/files.h"
#include "policy/policydocument.h"
#include "policy/policyfile.h"
#include "policy/printable.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>

namespace recovery {

namespace {

const QString kLegacyPolicyName = QStringLiteral("recovery.xrl");
const QString kLegacyOriginName = QStringLiteral("recovery.origin");
const QString kPrefix = QStringLiteral("recovery-");
const QString kPolicySuffix = QStringLiteral(".xrl");
const QString kOriginSuffix = QStringLiteral(".origin");
// A path and nothing else: far more than any file system allows.
constexpr qint64 kMaxOriginBytes = 64 * 1024;
// Numbers tried for a window's entry before giving up: each taken one is a
// kept policy of an earlier run with the same host and process id.
constexpr int kMaxEntryNumber = 1000;

bool isThere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool removeIfThere(const QString& path, QString& reason)
{
    if (!isThere(path))
        return true;
    QFile file(path);
    if (file.remove())
        return true;
    reason = QStringLiteral("%1: %2").arg(policy::displayPath(path), file.errorString());
    return false;
}

Entry entryFor(const QString& policyPath)
{
    return {policyPath, policyPath.left(policyPath.size() - kPolicySuffix.size()) + kOriginSuffix};
}

} // namespace

QString defaultFolder()
{
    return files::dataFolder();
}

Entry legacyEntry(const QString& folder)
{
    return {folder + QLatin1Char('/') + kLegacyPolicyName, folder + QLatin1Char('/') + kLegacyOriginName};
}

QString instanceName()
{
    QString host = QSysInfo::machineHostName();
    for (QChar& c : host) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                           c == QLatin1Char('_') || c == QLatin1Char('-');
        if (!plain)
            c = QLatin1Char('_');
    }
    if (host.isEmpty())
        host = QStringLiteral("host");
    return kPrefix + host + QLatin1Char('-') + QString::number(QCoreApplication::applicationPid());
}

Keeper::Keeper(const QString& folder, const QString& instance) : m_folder(folder), m_instance(instance) {}

bool Keeper::claim(const QByteArray& origin, QString& reason)
{
    for (int n = 1; n <= kMaxEntryNumber; ++n) {
        const Entry entry = entryFor(m_folder + QLatin1Char('/') + m_instance + QLatin1Char('-') +
                                     QString::number(n) + kPolicySuffix);
        // A policy there without its origin is an earlier run's too: not taken over.
        if (isThere(entry.policyPath))
            continue;
        bool taken = false;
        if (files::createExclusive(entry.originPath, origin, taken, reason)) {
            m_entry = entry;
            return true;
        }
        if (!taken)
            return false;
    }
    reason = QStringLiteral("%1 holds %2 kept policies of this host and process id; none is free")
                 .arg(policy::displayPath(m_folder))
                 .arg(kMaxEntryNumber);
    return false;
}

bool Keeper::keep(const Kept& kept, QString& reason)
{
    if (!files::makeOwnerFolder(m_folder, reason))
        return false;
    // The origin first: a policy read with an origin left from an earlier keep
    // would name the wrong file. An empty origin is a policy never saved.
    const QByteArray origin = kept.originalFile.toUtf8();
    if (m_entry.isNull()) {
        if (!claim(origin, reason))
            return false;
    } else if (!files::writeOwnerOnly(m_entry.originPath, origin, reason)) {
        return false;
    }
    // The folder is already owner-only; the files say so too, wherever they are copied.
    return policy::writeFile(m_entry.policyPath, kept.policy, reason) &&
           files::makeFileOwnerOnly(m_entry.policyPath, reason);
}

bool Keeper::keepUnsaved(const PolicyDocument& document, QString& reason, bool* kept)
{
    if (kept)
        *kept = false;
    if (!document.isModified())
        return true;
    if (!keep({document.policy(), document.filePath()}, reason))
        return false;
    if (kept)
        *kept = true;
    return true;
}

bool Keeper::discard(QString& reason)
{
    if (m_entry.isNull())
        return true;
    if (!recovery::discard(m_entry, reason))
        return false;
    m_entry = Entry();
    return true;
}

bool waiting(QList<Entry>& entries, QString& reason, const QString& folder)
{
    entries.clear();
    if (!isThere(folder))
        return true;
    // Nothing in another user's folder is read, nor through a link to one.
    if (!files::tightenFolder(folder, reason))
        return false;
    // Every kind of entry is listed: one that is no regular file is said, not passed over.
    QFileInfoList found =
        QDir(folder).entryInfoList({kPrefix + QLatin1Char('*') + kPolicySuffix, kLegacyPolicyName},
                                   QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    std::stable_sort(found.begin(), found.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = a.lastModified();
        const QDateTime tb = b.lastModified();
        return ta != tb ? ta < tb : a.fileName() < b.fileName();
    });
    for (const QFileInfo& info : qAsConst(found)) {
        const QString path = folder + QLatin1Char('/') + info.fileName();
        entries << (info.fileName() == kLegacyPolicyName ? legacyEntry(folder) : entryFor(path));
    }
    return true;
}

bool read(const Entry& entry, Kept& kept, QString& reason)
{
    kept = Kept();
    QByteArray data;
    if (!files::readOwnFile(entry.policyPath, policy::kMaxPolicyFileSize, data, reason)) {
        if (reason.isEmpty())
            reason = QStringLiteral("%1 is no longer there").arg(entry.policyPath);
        return false;
    }
    if (!policy::fromJson(data, kept.policy, reason))
        return false;
    // No origin (an earlier version's policy never saved) or an empty one: never saved.
    QByteArray origin;
    files::Problem problem = files::Problem::None;
    if (!files::readOwnFile(entry.originPath, kMaxOriginBytes, origin, reason, &problem) &&
        problem != files::Problem::Missing) {
        kept = Kept();
        return false;
    }
    kept.originalFile = QString::fromUtf8(origin);
    reason.clear();
    return true;
}

bool discard(const Entry& entry, QString& reason)
{
    const bool policyGone = removeIfThere(entry.policyPath, reason);
    return removeIfThere(entry.originPath, reason) && policyGone;
}

} // namespace recovery
