#include "policy/policyfile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace policy {

bool readPolicyFile(const QString& path, QByteArray& data, QString& reason)
{
    const BoundedRead read = readRegularFile(path, kMaxPolicyFileSize);
    switch (read.outcome) {
    case BoundedRead::Read:
        data = read.bytes;
        return true;
    case BoundedRead::Folder:
        reason = QStringLiteral("it is a folder, not a policy file");
        return false;
    case BoundedRead::NotRegular:
        reason = QStringLiteral("it is not a regular file");
        return false;
    case BoundedRead::TooLarge:
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    case BoundedRead::Failed:
        break;
    }
    reason = read.error;
    return false;
}

QString notReplaceableReason(const QString& path)
{
    // The new file is renamed over the old one: a FIFO, a device node (as root,
    // /dev/full), a folder or a link in the target's place would be replaced
    // by a regular file. Only a missing target or a regular file is.
    const QFileInfo info(path);
    if (info.isSymLink())
        return QStringLiteral("it is a symbolic link, not a regular file");
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? QStringLiteral("it is a folder, not a regular file")
                        : QStringLiteral("it is not a regular file");
}

// The one durable write of the tool: policy files, and through
// files::writeOwnerOnly the recovery file. It stays here, its two system calls
// in this folder's backends, because policy/ includes nothing else of the tool
// (the format stands on its own); the files service uses it instead.
bool writeFileDurably(const QString& path, const QByteArray& data, QString& reason)
{
    reason = notReplaceableReason(path);
    if (!reason.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        reason = file.errorString();
        return false;
    }
    if (file.write(data) != data.size() || !file.flush()) {
        reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    // QSaveFile renames without syncing: without this a crash could leave an
    // empty file in place of both the old and the new policy.
    if (!syncToDisk(file.handle(), reason)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    syncFolderOf(path);
    return true;
}

QString linkTarget(const QString& path, QString& reason)
{
    // As many as Linux itself follows in one name.
    constexpr int kMaxLinks = 40;
    QString at = path;
    for (int followed = 0; followed <= kMaxLinks; ++followed) {
        const QFileInfo info(at);
        if (!info.isSymLink())
            return at;
        at = info.symLinkTarget();
        if (at.isEmpty()) {
            reason = QStringLiteral("its symbolic link cannot be read");
            return QString();
        }
    }
    reason = QStringLiteral("it is a chain of more than %1 symbolic links").arg(kMaxLinks);
    return QString();
}

QString notReplaceableNamedReason(const QString& path)
{
    QString reason;
    const QString target = linkTarget(path, reason);
    return target.isEmpty() ? reason : notReplaceableReason(target);
}

bool writeNamedFileDurably(const QString& path, const QByteArray& data, QString& reason)
{
    const QString target = linkTarget(path, reason);
    return !target.isEmpty() && writeFileDurably(target, data, reason);
}

} // namespace policy
