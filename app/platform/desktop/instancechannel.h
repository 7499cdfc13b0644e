#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalSocket;

namespace instance {

// The name of the running instance's socket, beside its lock.
constexpr char kSocketName[] = "XRLConfigTool.socket";

// How long a later start waits for the running instance to take its files.
constexpr int kHandOverTimeoutMs = 5000;
// How long the running instance keeps a connection that has not sent its files.
constexpr int kReceiveTimeoutMs = 5000;
// More than any list of paths a start hands over; a longer message is refused.
constexpr qint64 kMaxMessageBytes = 256 * 1024;
// Connections the running instance holds at once while they have not sent
// their files; a further one drops the oldest. A start sends its files as soon
// as it is connected, so only a flood of silent connections meets the bound,
// and it cannot use up the window's open files.
constexpr int kMaxHeldConnections = 16;

// The socket of the running instance, beside the single-instance lock in the user's private folder.
QString socketPathBeside(const QString& lockPath);

// The files a start was given: every argument after the program name that is not a
// switch. A switch starts with '-' (the tool's own, such as -console or -mpn=..., and
// Qt's); Qt's switches that take a value also take the next argument. After "--"
// every argument is a file.
QStringList filesFromArguments(const QStringList& arguments);

// The paths made absolute against the given folder (the caller's working folder).
QStringList absolutePaths(const QStringList& paths, const QString& workingFolder);

// What a start sends to hand its files over: a tag, the length, the paths.
// With showGuide (a start given --guide) the tag asks for the user guide's
// window too, before the files are opened.
QByteArray handOverMessage(const QStringList& paths, bool showGuide = false);

// Hands the files to the running instance and waits until it acknowledges them.
// False, with the reason, when nobody answered within timeoutMs.
bool handOverFiles(const QString& socketPath, const QStringList& paths, int timeoutMs, QString& reason,
                   bool showGuide = false);

// The running instance's end of the hand-over: a local socket only the user can
// reach (the folder is private, the socket is the user's alone, and a peer of any
// other uid is dropped). It holds at most kMaxHeldConnections connections that
// have not sent their files, and it keeps listening whatever happens to one
// connection, even when the process has no file descriptor left to accept it.
class InstanceServer : public QObject
{
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens at socketPath, replacing a socket a crashed instance left behind: the
    // caller holds the single-instance lock, so no live instance owns it.
    bool listen(const QString& socketPath, QString& reason);
    QString socketPath() const;
    bool isListening() const;
    // Connections accepted that have not sent their files yet.
    int heldConnections() const { return m_held.size(); }

signals:
    // Files a later start handed over, after their receipt was acknowledged.
    // Emitted from the event loop, never inside the socket's own handler, so a
    // receiver may ask the user first.
    void filesReceived(const QStringList& paths);
    // A later start given --guide asks for the user guide's window; emitted
    // from the event loop before that start's filesReceived.
    void guideAsked();
    // A connection was dropped because its peer is another user (uid), or its
    // credentials could not be read (uid -1).
    void peerRefused(qint64 uid);

private:
    void onNewConnection();
    // Checks the peer and holds the connection until its message came.
    void adopt(QLocalSocket* socket);
    void release(QLocalSocket* socket);
    void readMessage(QLocalSocket* socket);
    // The peer's user as ownUid() gives this process's: its uid on a POSIX
    // system (-1 when the kernel does not tell it); on Windows 0 for a peer
    // of this process's own user (SID), else -1.
    static qint64 peerUid(const QLocalSocket& socket);
    static qint64 ownUid();

    // How the system listens: defined by the backend (instancechannel_unix.cpp,
    // instancechannel_win.cpp).
    struct Native;
    std::unique_ptr<Native> m_native;
    QList<QLocalSocket*> m_held; // oldest first
};

} // namespace instance
