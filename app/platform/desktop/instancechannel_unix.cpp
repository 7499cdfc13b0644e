// The running instance's end on a POSIX system: a Unix domain socket of the
// user's alone in the user's private folder, the peer's uid from SO_PEERCRED.
#include "platform/desktop/instancechannel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace instance {

namespace {

// Between attempts to accept when the process has no descriptor left.
constexpr int kAcceptRetryMs = 100;

} // namespace

QString socketPathBeside(const QString& lockPath)
{
    return QFileInfo(lockPath).dir().filePath(QLatin1String(kSocketName));
}

qint64 InstanceServer::ownUid()
{
    return qint64(::geteuid());
}

// The peer's user id, or -1 when the kernel does not tell it.
qint64 InstanceServer::peerUid(const QLocalSocket& socket)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return -1;
    return qint64(credentials.uid);
}

// Accepted here rather than by QLocalServer: QLocalServer stops listening and
// removes its socket when one accept fails (no descriptor left).
struct InstanceServer::Native
{
    explicit Native(InstanceServer* q) : q(q) {}
    void acceptPending();
    void close();

    InstanceServer* q;
    int listenFd = -1;
    // Given up to take (and drop) a connection when no descriptor is left, so
    // the backlog keeps moving.
    int spareFd = -1;
    QSocketNotifier* notifier = nullptr;
    QString path;
};

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_native(new Native(this))
{
    m_native->spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

InstanceServer::~InstanceServer()
{
    m_native->close();
    if (m_native->spareFd >= 0)
        ::close(m_native->spareFd);
}

void InstanceServer::Native::close()
{
    delete notifier;
    notifier = nullptr;
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
        ::unlink(QFile::encodeName(path).constData());
    }
}

bool InstanceServer::listen(const QString& socketPath, QString& reason)
{
    m_native->close();
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) {
        reason = QStringLiteral("the socket's path %1 is too long").arg(socketPath);
        return false;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // A socket a crashed instance left behind: the caller holds the lock.
    ::unlink(path.constData());
    // Nobody can connect before listen(): the mode is the user's alone by then.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::chmod(path.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        ::unlink(path.constData());
        return false;
    }
    m_native->listenFd = fd;
    m_native->path = socketPath;
    m_native->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_native->notifier, &QSocketNotifier::activated, this, &InstanceServer::onNewConnection);
    return true;
}

QString InstanceServer::socketPath() const
{
    return m_native->listenFd >= 0 ? m_native->path : QString();
}

bool InstanceServer::isListening() const
{
    return m_native->listenFd >= 0;
}

void InstanceServer::onNewConnection()
{
    m_native->acceptPending();
}

void InstanceServer::Native::acceptPending()
{
    while (listenFd >= 0) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && spareFd >= 0) {
                // No descriptor left: take the connection with the spare one
                // and drop it, so it does not stay in the backlog for ever.
                ::close(spareFd);
                const int dropped = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (dropped >= 0)
                    ::close(dropped);
                spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (dropped >= 0)
                    continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
                // Not even the spare is left: look again a little later
                // rather than spin on a backlog that cannot be taken.
                notifier->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMs, notifier, [this]() {
                    notifier->setEnabled(true);
                    if (spareFd < 0)
                        spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                });
            }
            // EAGAIN: nothing more waits. The socket keeps listening whatever
            // the error.
            return;
        }
        auto* socket = new QLocalSocket(q);
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        q->adopt(socket);
    }
}

} // namespace instance
