// The running instance's end on Windows: QLocalServer's named pipe, open to
// this user alone (UserAccessOption), the peer's user checked by its token.
#include "platform/desktop/instancechannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <windows.h>

namespace instance {

namespace {

// The user (SID) a process token runs as.
QByteArray tokenUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token))
        return QByteArray();
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), '\0');
    QByteArray sid;
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.constData());
        sid = QByteArray(static_cast<const char*>(user->User.Sid), int(::GetLengthSid(user->User.Sid)));
    }
    ::CloseHandle(token);
    return sid;
}

} // namespace

QString socketPathBeside(const QString& lockPath)
{
    // A pipe name: the instance's name (the user's own) with the socket's.
    return lockPath + QLatin1Char('.') + QLatin1String(kSocketName);
}

// Windows: 0 when the pipe's client runs as this process's user, else -1.
// The pipe's ACL (UserAccessOption) admits only this user already.
qint64 InstanceServer::peerUid(const QLocalSocket& socket)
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
    return !ours.isEmpty() && theirs == ours ? 0 : -1;
}

qint64 InstanceServer::ownUid()
{
    return 0;
}

struct InstanceServer::Native
{
    QLocalServer* server = nullptr;
};

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), m_native(new Native)
{
    m_native->server = new QLocalServer(this);
    m_native->server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_native->server, &QLocalServer::newConnection, this, &InstanceServer::onNewConnection);
}

InstanceServer::~InstanceServer()
{
    m_native->server->close();
}

bool InstanceServer::listen(const QString& socketPath, QString& reason)
{
    QLocalServer::removeServer(socketPath);
    if (!m_native->server->listen(socketPath)) {
        reason = m_native->server->errorString();
        return false;
    }
    return true;
}

QString InstanceServer::socketPath() const
{
    return m_native->server->fullServerName();
}

bool InstanceServer::isListening() const
{
    return m_native->server->isListening();
}

void InstanceServer::onNewConnection()
{
    while (QLocalSocket* socket = m_native->server->nextPendingConnection())
        adopt(socket);
}

} // namespace instance
