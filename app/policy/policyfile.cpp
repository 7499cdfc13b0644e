#include "policy/policyfile.h"

#include <QFile>

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QFileInfo>
#include <io.h>
#include <windows.h>
#endif

namespace policy {

#ifndef _WIN32
namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace
#endif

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
// files::writeOwnerOnly the recovery file. It stays here, with its two
// system calls under #ifdef, because policy/ includes nothing else of the
// tool (the format stands on its own); the files service uses it instead.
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
#ifdef _WIN32
    if (!::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle())))) {
        reason = qt_error_string(int(::GetLastError()));
        file.cancelWriting();
        return false;
    }
#else
    if (::fsync(file.handle()) != 0) {
        reason = systemError();
        file.cancelWriting();
        return false;
    }
#endif
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
#ifndef _WIN32
    // Make the rename itself durable (NTFS journals a rename on its own).
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
#endif
    return true;
}

} // namespace policy
