/*
 * Reads a whole file into memory up to a size limit, and flushes written files and their folders
 * to disk. The read opens first and then judges the open descriptor, so kind, size and contents
 * belong to one file even if the name is replaced meanwhile. A failed system call leaves its text
 * in the error; a folder, special file or oversized file sets only the outcome.
 */
#include "policy/policyfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace policy {

namespace {

// Reads errno, so it must run before another call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

BoundedRead readRegularFile(const QString& path, qint64 limit)
{
    BoundedRead read;
    // Non-blocking, so that opening a FIFO without a writer returns at once;
    // what was opened is judged by the open descriptor, not by the name.
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        read.error = systemError();
        return read;
    }
    // Closes the descriptor on each return below, after the error text has been taken.
    struct CloseFd
    {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closer{fd};

    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        read.error = systemError();
        return read;
    }
    if (!S_ISREG(info.st_mode)) {
        read.outcome = S_ISDIR(info.st_mode) ? BoundedRead::Folder : BoundedRead::NotRegular;
        return read;
    }
    if (info.st_size > limit) {
        read.outcome = BoundedRead::TooLarge;
        return read;
    }

    // The file may grow while it is read: never take more than the limit.
    QByteArray buffer;
    // One byte beyond the limit tells a file that fits from one that grew: with limit 100, a total
    // of 101 is too large.
    buffer.resize(int(limit) + 1);
    qint64 total = 0;
    while (total < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + total, size_t(buffer.size() - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            read.error = systemError();
            return read;
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > limit) {
        read.outcome = BoundedRead::TooLarge;
        return read;
    }
    buffer.truncate(int(total));
    read.outcome = BoundedRead::Read;
    read.bytes = buffer;
    return read;
}

bool syncToDisk(int fd, QString& reason)
{
    if (::fsync(fd) == 0)
        return true;
    reason = systemError();
    return false;
}

// Flushes the directory entry, which fsync on the file itself need not cover; failures are not
// reported.
void syncFolderOf(const QString& path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace policy
