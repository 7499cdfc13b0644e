#pragma once

// What the failure-point tests share: the steps a run of the file-system
// fault shim (tests/support/fsfault.c) counted, read from its log, and the
// errors each step is failed with.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

namespace fsfault {

// One counted call: "K call path". A descriptor of a folder is logged as the
// folder's path with a trailing "/", an unnamed temporary file (O_TMPFILE) as
// "<folder>/#tmpfile".
struct Step
{
    int k = 0;
    QString call;
    QString path;
};

inline QVector<Step> readLog(const QString& logFile)
{
    QVector<Step> steps;
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return steps;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const int first = line.indexOf(' ');
        const int second = first < 0 ? -1 : line.indexOf(' ', first + 1);
        if (second < 0)
            continue;
        Step step;
        step.k = line.left(first).toInt();
        step.call = QString::fromUtf8(line.mid(first + 1, second - first - 1));
        step.path = QString::fromUtf8(line.mid(second + 1));
        steps.append(step);
    }
    return steps;
}

// The errors a step is failed with: a full disk, a read-only mount, a failing
// disk; a write may also be made short (half stored, then ENOSPC). A read-only
// mount refuses at the name (open, mkdir, rename...), never in a write.
inline QStringList errorsFor(const Step& step)
{
    const bool write = step.call == QLatin1String("write") || step.call == QLatin1String("pwrite") ||
                       step.call == QLatin1String("writev");
    const bool byName = step.call == QLatin1String("open") || step.call == QLatin1String("mkdir") ||
                        step.call == QLatin1String("rename") || step.call == QLatin1String("link") ||
                        step.call == QLatin1String("unlink") || step.call == QLatin1String("chmod");
    QStringList errors{QStringLiteral("ENOSPC"), QStringLiteral("EIO")};
    if (byName)
        errors << QStringLiteral("EROFS");
    if (write)
        errors << QStringLiteral("SHORT");
    return errors;
}

// A path as a row name shows it: below `root`, with a backup's time stamp
// (COM5-20270103-163917-2) as <time>, so that names stay the same between runs.
inline QString shownPath(const QString& path, const QString& root)
{
    QString shown = path.startsWith(root) ? path.mid(root.size()) : path;
    static const QRegularExpression stamp(QStringLiteral("COM(\\d+)-\\d{8}-\\d{6}(-\\d+)?"));
    shown.replace(stamp, QStringLiteral("COM\\1-<time>"));
    // A window's recovery entry is named after its host and process.
    static const QRegularExpression instance(QStringLiteral("recovery-[^/]+-\\d+-(\\d+)\\."));
    shown.replace(instance, QStringLiteral("recovery-<instance>-\\1."));
    // QSaveFile's temporary name beside the file: "policy.xrl.gRMiPL".
    static const QRegularExpression temporary(QStringLiteral("\\.xrl\\.[A-Za-z0-9]{6}$"));
    shown.replace(temporary, QStringLiteral(".xrl.<random>"));
    return shown.isEmpty() ? QStringLiteral("/") : shown;
}

inline QString rowName(const Step& step, const QString& error, const QString& root)
{
    return QStringLiteral("%1-%2-%3-%4")
        .arg(step.k, 2, 10, QLatin1Char('0'))
        .arg(step.call, shownPath(step.path, root), error);
}

// A call of the durable write (a temporary file, synced, linked or renamed
// under the final name, then the folder synced) whose failure loses nothing,
// with the reason; empty when the failure counts. The folder's sync after the
// new name is there is a last effort; Qt's own second sync of the temporary
// file comes after the tool's fsync, and its close after the sync and the
// link. Over an existing file QSaveFile gives the new one the old one's mode
// (the umask's when that fails) and links it under a temporary name of its
// own before the rename (another way when that fails).
inline QString harmlessInDurableWrite(const Step& step)
{
    const bool unnamed = step.path.endsWith(QLatin1String("/#tmpfile"));
    if (step.path.endsWith(QLatin1Char('/')) && step.call == QLatin1String("fsync"))
        return QStringLiteral("the folder's sync is a last effort");
    if (unnamed && step.call == QLatin1String("fdatasync"))
        return QStringLiteral("the file was synced already");
    if (unnamed && step.call == QLatin1String("close"))
        return QStringLiteral("the file was synced and named already");
    if (unnamed && step.call == QLatin1String("fchmod"))
        return QStringLiteral("the old file's mode is copied as a courtesy");
    // QSaveFile's temporary name beside the file: "lab.xrl.gRMiPL".
    static const QRegularExpression temporaryName(QStringLiteral("/[^/]+\\.[^/.]+\\.[A-Za-z0-9]{6}$"));
    if (step.call == QLatin1String("link") && temporaryName.match(step.path).hasMatch())
        return QStringLiteral("a temporary name of QSaveFile's; it falls back");
    return QString();
}

// Every file below `folder`, relative to it, sorted.
inline QStringList filesBelow(const QString& folder)
{
    QStringList found;
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir() && !entry.isSymLink()) {
            for (const QString& inner : filesBelow(entry.filePath()))
                found << entry.fileName() + QLatin1Char('/') + inner;
        } else {
            found << entry.fileName();
        }
    }
    found.sort();
    return found;
}

inline bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const QDir source(from);
    const QFileInfoList entries =
        source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (entry.isDir()) {
            if (!copyFolder(entry.filePath(), target))
                return false;
        } else if (!QFile::copy(entry.filePath(), target) ||
                   !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner)) {
            return false;
        }
    }
    return QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace fsfault
