/*
 * Passes the file paths of a later start to the instance already running, as one message over one
 * local socket connection. The sending side frames the paths, retries until it is connected, then
 * blocks until the acknowledgement or its deadline. The receiving side checks the peer's user,
 * holds the socket in m_held until the whole message is buffered, acknowledges it and then emits
 * the paths from the event loop. Both sides rely on the same tags, header size and
 * acknowledgement, so these must change together.
 */
#include "platform/desktop/instancechannel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QtEndian>

namespace instance {

namespace {

// A message: this tag, the payload's length (4 bytes, big-endian), then the
// paths in UTF-8, each ended by a NUL (a path cannot hold one).
const QByteArray kMessageTag = QByteArrayLiteral("XRL1");
// The same from a start given --guide: the guide's window, then the files.
const QByteArray kGuideMessageTag = QByteArrayLiteral("XRLG");
// Four bytes of tag and four of length. Both tags must stay the same size, because readMessage()
// finds the length at kMessageTag.size() for either.
constexpr int kHeaderBytes = 8;
const QByteArray kAcknowledgement = QByteArrayLiteral("OK\n");
// Between attempts to reach an instance that holds the lock but does not listen yet.
constexpr int kConnectRetryMs = 50;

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

// The whole argument is compared: "-style" takes the next argument, "-style=fusion" already
// carries its value and does not match.
bool takesValue(const QString& argument)
{
    for (const char* name : kQtSwitchesWithValue) {
        if (argument.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
        // Qt also reads "--style" for "-style".
        if (argument.startsWith(QLatin1String("--")) &&
            QStringView(argument).mid(1).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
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

} // namespace

// For the single path "/a" the payload is 3 bytes with its NUL, so the message is "XRL1", 00 00 00
// 03, then the payload: 11 bytes.
QByteArray handOverMessage(const QStringList& paths, bool showGuide)
{
    QByteArray payload;
    for (const QString& path : paths)
        payload += path.toUtf8() + '\0';
    QByteArray length(4, '\0');
    qToBigEndian<quint32>(quint32(payload.size()), length.data());
    return (showGuide ? kGuideMessageTag : kMessageTag) + length + payload;
}

// Given tool, -style, fusion, a.txt, --, -b the result is a.txt and -b: fusion goes with its
// switch, and -b follows the "--".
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
            // When the switch is the last argument this steps past the end, and the loop simply
            // stops.
            if (takesValue(argument))
                ++i;
        } else if (!argument.isEmpty()) {
            files << argument;
        }
    }
    return files;
}

// Against /home/u, "../b" becomes /home/b; a path that is already absolute is only cleaned.
QStringList absolutePaths(const QStringList& paths, const QString& workingFolder)
{
    QStringList out;
    const QDir folder(workingFolder);
    for (const QString& path : paths)
        out << QDir::cleanPath(folder.absoluteFilePath(path));
    return out;
}

bool handOverFiles(const QString& socketPath, const QStringList& paths, int timeoutMs, QString& reason,
                   bool showGuide)
{
    // One deadline covers connecting, writing and waiting for the answer, so timeoutMs bounds the
    // sum of the waits, not each one.
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The instance takes the lock before it listens: a start in between retries.
    for (;;) {
        socket.connectToServer(socketPath);
        // Qt's wait functions take -1 as no limit, hence the floor of 0.
        if (socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime()))))
            break;
        reason = connectFailure(socket);
        socket.abort();
        // Tested after the attempt, so even a timeout of 0 tries once.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(qMin<qint64>(kConnectRetryMs, qMax<qint64>(0, deadline.remainingTime())));
    }

    socket.write(handOverMessage(paths, showGuide));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(qMax<qint64>(0, deadline.remainingTime())))) {
            reason = socket.errorString();
            return false;
        }
    }
    QByteArray answer;
    // The answer may come in pieces; they are collected until it is long enough to compare.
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

void InstanceServer::adopt(QLocalSocket* socket)
{
    // Unreadable credentials give -1, which ownUid() does not return, so such a peer is refused
    // too.
    const qint64 uid = peerUid(*socket);
    if (uid != ownUid()) {
        socket->abort();
        socket->deleteLater();
        emit peerRefused(uid);
        return;
    }
    // The oldest connection that has said nothing makes room for the new one.
    while (m_held.size() >= kMaxHeldConnections) {
        // Taken off the list before abort(), whose disconnected signal may call release() again;
        // that then finds nothing to remove.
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
    // The message may have come before readyRead was connected, and no further signal would tell
    // of it.
    readMessage(socket);
}

void InstanceServer::release(QLocalSocket* socket)
{
    m_held.removeOne(socket);
}

// Runs again as data arrives. Nothing is consumed until header and payload are both buffered, so
// an early return loses nothing.
void InstanceServer::readMessage(QLocalSocket* socket)
{
    if (socket->bytesAvailable() < kHeaderBytes)
        return;
    const QByteArray header = socket->peek(kHeaderBytes);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + kMessageTag.size());
    const bool showGuide = header.startsWith(kGuideMessageTag);
    // An oversized length is refused from the header alone, before its payload is waited for.
    if ((!header.startsWith(kMessageTag) && !showGuide) || qint64(length) > kMaxMessageBytes) {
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
    // From here the socket no longer counts towards kMaxHeldConnections, so a newcomer cannot push
    // it out before its answer is sent.
    release(socket);

    QStringList paths;
    // "/a", NUL, "/b", NUL splits into "/a", "/b" and an empty last piece, which is skipped.
    for (const QByteArray& path : payload.split('\0')) {
        if (!path.isEmpty())
            paths << QString::fromUtf8(path);
    }
    socket->write(kAcknowledgement);
    socket->flush();
    socket->disconnectFromServer();
    // The captures are copies, since the socket may be deleted before this runs.
    QTimer::singleShot(0, this, [this, paths, showGuide]() {
        if (showGuide)
            emit guideAsked();
        emit filesReceived(paths);
    });
}

} // namespace instance
