#include "platform/instancechannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#ifdef _WIN32
#include <windows.h>
#else
#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace instance {

namespace {

const char kSocketName[] = "XRLConfigTool.socket";
// A message: this tag, the payload's length (4 bytes, big-endian), then the
// paths in UTF-8, each ended by a NUL (a path cannot hold one).
const QByteArray kMessageTag = QByteArrayLiteral("XRL1");
constexpr int kHeaderBytes = 8;
const QByteArray kAcknowledgement = QByteArrayLiteral("OK\n");
// Between attempts to reach an instance that holds the lock but does not listen yet.
constexpr int kConnectRetryMs = 50;
// Between attempts to accept when the process has no descriptor left.
constexpr int kAcceptRetryMs = 100;

// Qt's own switches that take the next argument as their value.
const char* const kQtSwitchesWithValue[] = {
    "-platform",
    "-platformpluginpath",
    "-platformtheme",
    "-plugin",
    "-qwindowgeometry",
    "-qwindowicon",
    "-qwindowtitle",
    "-style",
    "-stylesheet",
    "-session",
    "-display",
    "-geometry",
    "-title",
    "-name",
    "-font",
    "-fn",
    "-background",
    "-bg",
    "-foreground",
    "-fg",
    "-button",
    "-btn",
    "-visual",
    "-ncols",
    "-inputstyle",
    "-im",
};

// Compares the whole argument, so "-style" claims the next argument, but "-style=fusion" does not.
bool takesValue(const QString& argument)
{
    for (const char* name : kQtSwitchesWithValue) {
        if (argument.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
        // Qt also reads "--style" for "-style".
        if (argument.startsWith(QLatin1String("--")) &&
            argument.midRef(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString connectFailure(const QLocalSocket& socket)
{
    switch (socket.error()) {
    case QLocalSocket::ServerNotFoundError:
        return QStringLiteral("the socket does not exist");
    case QLocalSocket::ConnectionRefusedError:
        return QStringLiteral("nobody listens on the socket");
    default:
        return socket.errorString();
    }
}

#ifdef _WIN32
// The user (SID) a process token runs as.
QByteArray tokenUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return QByteArray();
    // The first call only asks for the size needed, which depends on the length of the SID.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), '\0');
    QByteArray sid;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.constData());
        // The SID pointer leads into buffer, so the bytes are copied out before buffer goes away.
        sid = QByteArray(static_cast<const char*>(user->User.Sid), int(::GetLengthSid(user->User.Sid)));
    }
    ::CloseHandle(token);
    return sid;
}

// Windows: 0 when the pipe's client runs as this process's user, else -1.
// The pipe's ACL (UserAccessOption) admits only this user already.
qint64 peerUid(const QLocalSocket& socket)
{
    ULONG pid = 0;
    const HANDLE pipe = reinterpret_cast<HANDLE>(socket.socketDescriptor());
    if (!::GetNamedPipeClientProcessId(pipe, &pid))
        return -1;
    const HANDLE peer = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!peer)
        return -1;
    const QByteArray theirs = tokenUser(peer);
    ::CloseHandle(peer);
    const QByteArray ours = tokenUser(::GetCurrentProcess());
    // An empty result means the token could not be read; without the check on ours, two failed
    // lookups would compare equal and admit the peer.
    return !ours.isEmpty() && theirs == ours ? 0 : -1;
}

// Matches the 0 that peerUid() returns for the same user; the two are only ever compared with each
// other.
qint64 ownUid()
{
    return 0;
}
#else
qint64 ownUid()
{
    return qint64(::geteuid());
}

// The peer's user id, or -1 when the kernel does not tell it.
qint64 peerUid(const QLocalSocket& socket)
{
    struct ucred credentials = {};
    socklen_t size = sizeof(credentials);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof(credentials))
        return -1;
    return qint64(credentials.uid);
}
#endif

} // namespace

// For "/a" and "/b.x" the payload is 3 + 5 = 8 bytes and the message 16. An empty list gives a
// bare header with length 0, which the receiver accepts.
QByteArray handOverMessage(const QStringList& paths)
{
    QByteArray payload;
    for (const QString& path : paths)
        payload += path.toUtf8() + '\0';
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), length.data());
    return kMessageTag + length + payload;
}

QString socketPathBeside(const QString& lockPath)
{
#ifdef _WIN32
    // A pipe name: the instance's name (the user's own) with the socket's.
    return lockPath + QLatin1Char('.') + QLatin1String(kSocketName);
#endif
    return QFileInfo(lockPath).dir().filePath(QLatin1String(kSocketName));
}

QStringList filesFromArguments(const QStringList& arguments)
{
    QStringList files;
    bool onlyFiles = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (onlyFiles) {
            files << argument;
        } else if (argument == QLatin1String("--")) {
            onlyFiles = true;
        } else if (argument.startsWith(QLatin1Char('-'))) {
            // Skips the switch's value; if the switch comes last, the index just runs past the end
            // and the loop stops.
            if (takesValue(argument))
                ++i;
        } else if (!argument.isEmpty()) {
            files << argument;
        }
    }
    return files;
}

QStringList absolutePaths(const QStringList& paths, const QString& workingFolder)
{
    QStringList out;
    const QDir folder(workingFolder);
    // Absolute paths keep their folder; "../b.bin" from "/home/u/x" becomes "/home/u/b.bin".
    for (const QString& path : paths)
        out << QDir::cleanPath(folder.absoluteFilePath(path));
    return out;
}

bool handOverFiles(const QString& socketPath, const QStringList& paths, int timeoutMs, QString& reason)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The instance takes the lock before it listens: a start in between retries.
    for (;;) {
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime()))))
            break;
        reason = connectFailure(socket);
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(qMin<qint64>(kConnectRetryMs, qMax<qint64>(0, deadline.remainingTime())));
    }

    socket.write(handOverMessage(paths));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())))) {
            reason = socket.errorString();
            return false;
        }
    }
    QByteArray answer;
    while (answer.size() < kAcknowledgement.size()) {
        if (!socket.waitForReadyRead(int(qMax<qint64>(0, deadline.remainingTime())))) {
            reason = deadline.hasExpired() ? QStringLiteral("no answer within %1 ms").arg(timeoutMs)
                                           : socket.errorString();
            return false;
        }
        answer += socket.readAll();
    }
    if (!answer.startsWith(kAcknowledgement)) {
        reason = QStringLiteral("unexpected answer");
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

#ifdef _WIN32
InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
}

InstanceServer::~InstanceServer()
{
    m_server->close();
}

bool InstanceServer::listen(const QString& socketPath, QString& reason)
{
    // On Unix a leftover socket file would make listen() fail because the address is in use.
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        reason = m_server->errorString();
        return false;
    }
    return true;
}

QString InstanceServer::socketPath() const
{
    return m_server->fullServerName();
}

bool InstanceServer::isListening() const
{
    return m_server->isListening();
}

void InstanceServer::onNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection())
        adopt(socket);
}
#else
InstanceServer::InstanceServer(QObject* parent) : QObject(parent)
{
    m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

InstanceServer::~InstanceServer()
{
    close();
    if (m_spareFd >= 0)
        ::close(m_spareFd);
}

void InstanceServer::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
        ::unlink(QFile::encodeName(m_path).constData());
    }
}

bool InstanceServer::listen(const QString& socketPath, QString& reason)
{
    close();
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
    m_listenFd = fd;
    m_path = socketPath;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InstanceServer::onNewConnection);
    return true;
}

QString InstanceServer::socketPath() const
{
    return m_listenFd >= 0 ? m_path : QString();
}

bool InstanceServer::isListening() const
{
    return m_listenFd >= 0;
}

void InstanceServer::onNewConnection()
{
    acceptPending();
}

void InstanceServer::acceptPending()
{
    while (m_listenFd >= 0) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if ((errno == EMFILE || errno == ENFILE) && m_spareFd >= 0) {
                // No descriptor left: take the connection with the spare one
                // and drop it, so it does not stay in the backlog for ever.
                ::close(m_spareFd);
                const int dropped = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (dropped >= 0)
                    ::close(dropped);
                m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                if (dropped >= 0)
                    continue;
            }
            if (errno == EMFILE || errno == ENFILE) {
                // Not even the spare is left: look again a little later
                // rather than spin on a backlog that cannot be taken.
                m_notifier->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMs, m_notifier, [this]() {
                    m_notifier->setEnabled(true);
                    if (m_spareFd < 0)
                        m_spareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                });
            }
            // EAGAIN: nothing more waits. The socket keeps listening whatever
            // the error.
            return;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        adopt(socket);
    }
}
#endif

void InstanceServer::adopt(QLocalSocket* socket)
{
    const qint64 uid = peerUid(*socket);
    if (uid != ownUid()) {
        socket->abort();
        socket->deleteLater();
        emit peerRefused(uid);
        return;
    }
    // The oldest connection that has said nothing makes room for the new one.
    while (m_held.size() >= kMaxHeldConnections) {
        QLocalSocket* oldest = m_held.takeFirst();
        oldest->abort();
        oldest->deleteLater();
    }
    m_held << socket;
    connect(socket, &QLocalSocket::readyRead, this, [this, socket]() { readMessage(socket); });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket]() {
        release(socket);
        socket->deleteLater();
    });
    // A peer that connects and says nothing does not keep the connection.
    QTimer::singleShot(kReceiveTimeoutMs, socket, [socket]() { socket->abort(); });
    readMessage(socket);
}

void InstanceServer::release(QLocalSocket* socket)
{
    m_held.removeOne(socket);
}

void InstanceServer::readMessage(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < kHeaderBytes)
        return;
    const QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + kMessageTag.size());
    if (!header.startsWith(kMessageTag) || qint64(length) > kMaxMessageBytes) {
        release(socket);
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderBytes + qint64(length))
        return;
    socket->read(kHeaderBytes);
    const QByteArray payload = socket->read(length);
    // One message per connection: anything after it is not read.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    release(socket);

    QStringList paths;
    for (const QByteArray& path : payload.split('\0')) {
        if (!path.isEmpty())
            paths << QString::fromUtf8(path);
    }
    socket->write(kAcknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    QTimer::singleShot(0, this, [this, paths]() { emit filesReceived(paths); });
}

} // namespace instance
