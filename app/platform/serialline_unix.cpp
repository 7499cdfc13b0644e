// The serial line on POSIX systems: termios on the device node behind the
// port's entry, held with flock and TIOCEXCL, the settings it found restored at close.
#include "platform/serialline.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

struct SerialLine::Native
{
    int fd = -1;
    bool haveSavedState = false;
    termios savedState{};
    termios state{};
};

SerialLine::SerialLine() : m_native(new Native) {}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::isOpen() const
{
    return m_native->fd >= 0;
}

qintptr SerialLine::nativeHandle() const
{
    return m_native->fd;
}

bool SerialLine::fail()
{
    m_lastErrno = errno;
    return false;
}

namespace {

// The character device a descriptor is open on (its number) and the node it
// was reached through (file system and inode): a re-pointed link, a
// re-enumerated adapter or another pseudo-terminal differ in one of them.
LineIdentity identify(int fd, const QString& canonical)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0)
        return LineIdentity();
    LineIdentity identity;
    identity.key = QByteArray::number(quint64(info.st_rdev)) + ':' +
                   QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
    identity.description =
        QStringLiteral("%1, device %2:%3").arg(canonical).arg(major(info.st_rdev)).arg(minor(info.st_rdev));
    return identity;
}

// What a node that is no terminal is, for the reason an open gives.
QString kindOf(const struct stat& info)
{
    if (S_ISCHR(info.st_mode))
        return QStringLiteral("a character device of another kind");
    if (S_ISBLK(info.st_mode))
        return QStringLiteral("a block device");
    if (S_ISREG(info.st_mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(info.st_mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(info.st_mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a device");
}

} // namespace

bool SerialLine::open(const QString& path)
{
    close();
    m_hungUp = false;
    m_notSerial.clear();
    m_identity = LineIdentity();
    // Lock the device itself, not the name: two names of one port must exclude each other.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) {
        m_lastErrno = ENOENT;
        return false;
    }
    // Only a character device can be a serial line: anything else is refused
    // before it is opened (a FIFO would wait for a writer, a file just reads).
    struct stat node = {};
    if (::stat(QFile::encodeName(canonical).constData(), &node) == 0 && !S_ISCHR(node.st_mode)) {
        m_notSerial = QStringLiteral("%1 is %2").arg(canonical, kindOf(node));
        m_lastErrno = ENOTTY;
        return false;
    }
    // O_NONBLOCK only so a line without carrier cannot hang the open; I/O is blocking below.
    const int fd =
        ::open(QFile::encodeName(canonical).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail();
    // A character device that is no terminal (/dev/null, /dev/zero) opens
    // fine but has no line settings: asked here, before any exchange.
    if (!::isatty(fd)) {
        const int code = errno == ENOTTY || errno == EINVAL ? ENOTTY : errno;
        struct stat opened = {};
        if (::fstat(fd, &opened) != 0)
            opened = node;
        ::close(fd);
        m_lastErrno = code;
        if (code == ENOTTY)
            m_notSerial = QStringLiteral("%1 is %2").arg(canonical, kindOf(opened));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Report a held port as busy, like an exclusive open refused by the driver.
        m_lastErrno = (errno == EWOULDBLOCK) ? EBUSY : errno;
        ::close(fd);
        return false;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        m_lastErrno = errno;
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        m_lastErrno = errno;
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return false;
    }
    m_native->fd = fd;
    m_native->haveSavedState = false;
    m_identity = identify(fd, canonical);
    return true;
}

void SerialLine::close()
{
    if (m_native->fd < 0)
        return;
    if (m_native->haveSavedState)
        ::tcsetattr(m_native->fd, TCSANOW, &m_native->savedState);
    // The exclusive flag outlives this descriptor when others keep the line open.
    ::ioctl(m_native->fd, TIOCNXCL);
    ::close(m_native->fd);
    m_native->fd = -1;
    m_native->haveSavedState = false;
}

bool SerialLine::readState()
{
    if (::tcgetattr(m_native->fd, &m_native->savedState) != 0)
        return fail();
    m_native->haveSavedState = true;
    m_native->state = m_native->savedState;
    return true;
}

bool SerialLine::readTimeouts()
{
    termios current{};
    if (::tcgetattr(m_native->fd, &current) != 0)
        return fail();
    m_native->state.c_cc[VMIN] = current.c_cc[VMIN];
    m_native->state.c_cc[VTIME] = current.c_cc[VTIME];
    return true;
}

bool SerialLine::applyRawMode(int readIntervalMs)
{
    termios raw = m_native->state;
    const tcflag_t framing = m_native->state.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD);
    ::cfmakeraw(&raw);
    raw.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD);
    raw.c_cflag |= framing | CREAD | CLOCAL;
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = static_cast<cc_t>(qBound(1, readIntervalMs / 100, 255));
    if (::tcsetattr(m_native->fd, TCSANOW, &raw) != 0)
        return fail();
    m_native->state = raw;
    // Bytes that were waiting before our request cannot be its answer.
    ::tcflush(m_native->fd, TCIOFLUSH);
    return true;
}

int SerialLine::bytesWaiting()
{
    int count = 0;
    if (::ioctl(m_native->fd, FIONREAD, &count) != 0) {
        fail();
        return -1;
    }
    return count;
}

bool SerialLine::waitReadable(int timeoutMs)
{
    pollfd entry = {m_native->fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, qMax(timeoutMs, 0));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        fail();
        return false;
    }
    if (ready > 0 && !(entry.revents & POLLIN) && (entry.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        // Readable never again: the other end hung up or the device is gone.
        m_hungUp = true;
        m_lastErrno = (entry.revents & POLLNVAL) ? EBADF : EIO;
        return false;
    }
    return ready > 0 && (entry.revents & POLLIN);
}

bool SerialLine::purge()
{
    if (::tcflush(m_native->fd, TCIOFLUSH) != 0)
        return fail();
    return true;
}

qint64 SerialLine::readOnce(char* buffer, qint64 n)
{
    for (;;) {
        const ssize_t got = ::read(m_native->fd, buffer, size_t(n));
        if (got >= 0)
            return got;
        if (errno != EINTR) {
            fail();
            return -1;
        }
    }
}

qint64 SerialLine::write(const void* buffer, qint64 n)
{
    qint64 done = 0;
    const auto* in = static_cast<const char*>(buffer);
    while (done < n) {
        const ssize_t put = ::write(m_native->fd, in + done, size_t(n - done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            fail();
            return done > 0 ? done : -1;
        }
        done += put;
    }
    return done;
}

QString SerialLine::systemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}
