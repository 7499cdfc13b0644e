#include "policy/policyfile.h"

#include <QFile>

#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace policy {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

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

bool writeFileDurably(const QString& path, const QByteArray& data, QString& reason)
{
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
    if (::fsync(file.handle()) != 0) {
        reason = systemError();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    // Make the rename itself durable.
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

} // namespace policy
