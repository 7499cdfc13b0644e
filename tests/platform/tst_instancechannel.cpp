// The hand-over socket of the running instance under a flood of connections:
// it holds a bounded number of them, drops the oldest idle ones, and keeps
// listening, so a later start still hands its files over.

#include "platform/desktop/instancechannel.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Descriptors this process has open now.
int openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
}

// The soft open-file limit, lowered for a test and put back after it.
class FileLimit
{
public:
    explicit FileLimit(rlim_t soft)
    {
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~FileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved = {};
    bool m_ok = false;
};

// A child process that opens `count` connections to a socket and holds them,
// silent, until it is told to end. It reports on a pipe how many it opened.
class Flood
{
public:
    Flood(const QString& socketPath, int count)
    {
        const QByteArray path = QFile::encodeName(socketPath);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        int report[2];
        int hold[2];
        if (::pipe(report) != 0 || ::pipe(hold) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only system calls from here on.
            ::close(report[0]);
            ::close(hold[1]);
            int opened = 0;
            for (int i = 0; i < count; ++i) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                if (fd < 0)
                    break;
                // A full backlog blocks connect until the instance accepts.
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
                    ++opened;
                else
                    ::close(fd);
            }
            (void)!::write(report[1], &opened, sizeof(opened));
            char byte;
            (void)!::read(hold[0], &byte, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(report[1]);
        ::close(hold[0]);
        m_report = report[0];
        m_hold = hold[1];
    }
    ~Flood()
    {
        end();
        if (m_report >= 0)
            ::close(m_report);
    }
    bool started() const { return m_pid > 0; }
    // How many connections the child opened, once it has opened them all; -1 before.
    int opened()
    {
        pollfd ready = {m_report, POLLIN, 0};
        if (m_opened < 0 && ::poll(&ready, 1, 0) == 1 && ::read(m_report, &m_opened, sizeof(m_opened)) != sizeof(m_opened))
            m_opened = -1;
        return m_opened;
    }
    void end()
    {
        if (m_hold >= 0) {
            ::close(m_hold);
            m_hold = -1;
        }
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_opened = -1;
    int m_report = -1;
    int m_hold = -1;
};

} // namespace

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // More silent connections than the bound, with the process's open files
    // near their limit: the socket stays, the instance holds no more than the
    // bound, and a start's hand-over is still taken.
    void handOverAfterAFlood_data()
    {
        QTest::addColumn<int>("connections");
        QTest::newRow("just-over-the-bound") << instance::kMaxHeldConnections + 1;
        QTest::newRow("more-than-the-open-files-left") << 400;
    }
    void handOverAfterAFlood()
    {
        QFETCH(int, connections);
        // Short: a socket's path has room for 107 bytes.
        const QString socketPath = m_dir.filePath(QStringLiteral("%1.s").arg(connections));
        instance::InstanceServer server;
        QSignalSpy received(&server, &instance::InstanceServer::filesReceived);
        QString reason;
        QVERIFY2(server.listen(socketPath, reason), qPrintable(reason));

        // Room for the bound and a little more: a server that held every
        // connection would run out of descriptors within the flood.
        Flood flood(socketPath, connections);
        QVERIFY(flood.started());
        const FileLimit limit(rlim_t(openDescriptors() + instance::kMaxHeldConnections + 48));
        QVERIFY(limit.ok());

        QTRY_VERIFY_WITH_TIMEOUT(flood.opened() >= 0, 60000);
        QCOMPARE(flood.opened(), connections);
        QVERIFY(server.isListening());
        QVERIFY(QFileInfo(socketPath).exists());
        QVERIFY2(server.heldConnections() <= instance::kMaxHeldConnections,
                 qPrintable(QString::number(server.heldConnections())));

        // The flood still holds its connections open while a start hands over.
        const QStringList files{QStringLiteral("/tmp/one.xrl"), QStringLiteral("/tmp/two words.xrl")};
        QFuture<QString> handOver = QtConcurrent::run([socketPath, files]() {
            QString why;
            return instance::handOverFiles(socketPath, files, instance::kHandOverTimeoutMs, why)
                       ? QString()
                       : why.isEmpty() ? QStringLiteral("failed") : why;
        });
        QTRY_VERIFY_WITH_TIMEOUT(handOver.isFinished(), 20000);
        QVERIFY2(handOver.result().isEmpty(), qPrintable(handOver.result()));
        QTRY_COMPARE(received.count(), 1);
        QCOMPARE(received.first().first().toStringList(), files);
        QVERIFY(server.heldConnections() <= instance::kMaxHeldConnections);
        flood.end();
    }
};

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instancechannel.moc"
