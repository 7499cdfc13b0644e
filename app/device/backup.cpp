#include "device/backup.h"

#include "device/auditlog.h"
#include "device/deviceops.h"
#include "platform/clocktext.h"
#include "platform/files.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace backup {

namespace {

// Enough for any burst of writes to one port within a second.
constexpr int kMaxNameTries = 1000;

// Every missing folder of `path` owner-only, and the last one even when it
// exists, since backups hold what devices admit; never through a link.
bool makeFolder(const QString& path, QString& error)
{
    return files::makeOwnerFolder(QDir::cleanPath(QDir(path).absolutePath()), error);
}

} // namespace

QString defaultFolder()
{
    return audit::dataFolder() + QStringLiteral("/backups");
}

bool write(const QString& folder, int port, const PolicyImage& image, int channelCount, const QDateTime& when,
           Paths& paths, QString& error)
{
    paths = Paths();
    if (!makeFolder(folder, error))
        return false;
    const QDir dir(folder);
    const QString stem =
        QStringLiteral("COM%1-%2").arg(port).arg(clocktext::localCompact(when.toMSecsSinceEpoch()));
    const QByteArray raw(reinterpret_cast<const char*>(image.data()), int(image.size()));

    // The raw image claims the name (O_EXCL), so two writers never share one.
    QString base;
    for (int attempt = 1; attempt <= kMaxNameTries && base.isEmpty(); ++attempt) {
        const QString name = attempt == 1 ? stem : QStringLiteral("%1-%2").arg(stem).arg(attempt);
        if (QFileInfo::exists(dir.filePath(name + QStringLiteral(".xrl"))))
            continue;
        bool taken = false;
        if (files::createExclusive(dir.filePath(name + QStringLiteral(".bin")), raw, taken, error))
            base = name;
        else if (!taken)
            return false;
    }
    if (base.isEmpty()) {
        error = QStringLiteral("no free backup name for %1 in %2").arg(stem, folder);
        return false;
    }
    const QString imagePath = dir.filePath(base + QStringLiteral(".bin"));
    const QString policyPath = dir.filePath(base + QStringLiteral(".xrl"));
    paths.imageFile = imagePath;
    // A policy file holds a policy as text: an erased block, one that is no
    // policy, or one whose serial numbers are not text is kept as its exact
    // image alone (restore then says what it holds).
    const policy::DeviceContent content = policy::classifyBlock(image, channelCount);
    if (!content.isPolicy())
        return true;
    const policy::Policy& held = content.policy;
    if (!policy::fieldProblems(held).isEmpty())
        return true;
    QString reason;
    if (!policy::writeFile(policyPath, held, reason) || !files::makeFileOwnerOnly(policyPath, reason)) {
        error = QStringLiteral("%1: %2").arg(policyPath, reason);
        QFile::remove(policyPath);
        QFile::remove(imagePath);
        paths = Paths();
        return false;
    }
    paths.policyFile = policyPath;
    return true;
}

bool checkFolder(const QString& folder, QString& error)
{
    return makeFolder(folder, error);
}

bool load(const QString& path, PolicyImage& image, int& channelCount, policy::Policy& loaded, bool& isPolicy,
          QStringList& warnings, QString& error)
{
    isPolicy = QFileInfo(path).suffix().compare(QStringLiteral("bin"), Qt::CaseInsensitive) != 0;
    if (isPolicy) {
        QString reason;
        if (!policy::readFile(path, loaded, reason, &warnings)) {
            error = deviceops::fileFailedText(path, reason);
            return false;
        }
        image = policy::toImage(loaded).image;
        channelCount = loaded.channelCount;
        return true;
    }

    // Checked before opening, so a FIFO or a device never blocks the open.
    const QFileInfo info(path);
    QString reason;
    if (!info.exists())
        reason = QStringLiteral("No such file or directory");
    else if (info.isDir())
        reason = QStringLiteral("it is a folder, not a backup");
    else if (!info.isFile())
        reason = QStringLiteral("it is not a regular file");
    else if (info.size() != kPolicyImageSize)
        reason = QStringLiteral("a raw image holds exactly %1 bytes, this file %2")
                     .arg(kPolicyImageSize)
                     .arg(info.size());
    QFile file(path);
    QByteArray data;
    if (reason.isEmpty() && !file.open(QIODevice::ReadOnly))
        reason = file.errorString();
    if (reason.isEmpty()) {
        data = file.read(kPolicyImageSize + 1);
        if (data.size() != kPolicyImageSize)
            reason = QStringLiteral("the file changed while it was read");
    }
    if (!reason.isEmpty()) {
        error = deviceops::fileFailedText(path, reason);
        return false;
    }
    std::memcpy(image.data(), data.constData(), size_t(kPolicyImageSize));
    channelCount = -1;
    return true;
}

} // namespace backup
