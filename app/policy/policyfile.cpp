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

#ifdef _WIN32
// Windows: a file of the file system (a disk file), never a device, pipe or
// console; the texts are Windows' own (FormatMessageW, through QFile).
bool readPolicyFile(const QString& path, QByteArray& data, QString& reason)
{
    if (QFileInfo(path).isDir()) {
        reason = QStringLiteral("it is a folder, not a policy file");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
        reason = QStringLiteral("it is not a regular file");
        return false;
    }
    if (file.size() > kMaxPolicyFileSize) {
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    }
    // The file may grow while it is read: never take more than the limit.
    const QByteArray buffer = file.read(kMaxPolicyFileSize + 1);
    if (file.error() != QFileDevice::NoError) {
        reason = file.errorString();
        return false;
    }
    if (buffer.size() > kMaxPolicyFileSize) {
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    }
    data = buffer;
    return true;
}
#else
bool readPolicyFile(const QString& path, QByteArray& data, QString& reason)
{
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // what was opened is judged by the open descriptor, not by the name.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = systemError();
        return false;
    }
    struct CloseFd
    {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closer{fd};

    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = systemError();
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder, not a policy file")
                                       : QStringLiteral("it is not a regular file");
        return false;
    }
    if (info.st_size > kMaxPolicyFileSize) {
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    }

    // The file may grow while it is read: never take more than the limit.
    QByteArray buffer;
    buffer.resize(int(kMaxPolicyFileSize) + 1);
    qint64 total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + total, size_t(buffer.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            reason = systemError();
            return false;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > kMaxPolicyFileSize) {
        reason = QStringLiteral("the file is larger than 1 MiB; a policy file is a few kilobytes");
        return false;
    }
    buffer.truncate(int(total));
    data = buffer;
    return true;
}
#endif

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
