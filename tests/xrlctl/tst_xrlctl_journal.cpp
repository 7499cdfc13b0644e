// Audit entries in the journal: xrlctl runs in a private mount namespace whose
// /run/systemd/journal is a folder of the test's own, where the test listens
// on the journal's socket and reads the datagrams in the native protocol.

#include "xrlctltest.h"

#include "device/auditlog.h"
#include "policy/policyimage.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using JournalEntry = QHash<QByteArray, QByteArray>;

// The native protocol: "KEY=value\n", or "KEY\n", a 64-bit little-endian
// length and that many bytes of value, then "\n". Empty when it is not one.
bool parseDatagram(const QByteArray& data, JournalEntry& entry, QString& problem)
{
    int at = 0;
    while (at < data.size()) {
        const int newline = data.indexOf('\n', at);
        const int equals = data.indexOf('=', at);
        if (newline < 0) {
            problem = QStringLiteral("a field without its line break at byte %1").arg(at);
            return false;
        }
        if (equals >= 0 && equals < newline) {
            entry.insert(data.mid(at, equals - at), data.mid(equals + 1, newline - equals - 1));
            at = newline + 1;
            continue;
        }
        const QByteArray name = data.mid(at, newline - at);
        at = newline + 1;
        if (at + 8 > data.size()) {
            problem = QStringLiteral("%1 has no length").arg(QString::fromLatin1(name));
            return false;
        }
        quint64 length = 0;
        for (int i = 7; i >= 0; --i)
            length = (length << 8) | quint8(data.at(at + i));
        at += 8;
        if (length > quint64(data.size() - at) || data.at(at + int(length)) != '\n') {
            problem = QStringLiteral("%1's value is cut off").arg(QString::fromLatin1(name));
            return false;
        }
        entry.insert(name, data.mid(at, int(length)));
        at += int(length) + 1;
    }
    return true;
}

// The journal's socket, as journald listens on it.
class JournalSocket
{
public:
    explicit JournalSocket(const QString& folder)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(folder + QStringLiteral("/socket"));
        if (m_fd < 0 || size_t(path.size()) >= sizeof address.sun_path) {
            m_error = QStringLiteral("no socket for %1").arg(folder);
            return;
        }
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            m_error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~JournalSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    QString error() const { return m_error; }

    // Every datagram that arrived (the writer has ended: all are queued).
    // A sender may pass a big entry as a memfd (SCM_RIGHTS) and no bytes.
    QList<QByteArray> take()
    {
        QList<QByteArray> datagrams;
        for (;;) {
            QByteArray data(256 * 1024, '\0');
            iovec vector{data.data(), size_t(data.size())};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
            msghdr message{};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
            if (got < 0)
                break;
            data.truncate(int(got));
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                    continue;
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
                data.clear();
                char chunk[4096];
                ssize_t n = 0;
                while ((n = ::pread(fd, chunk, sizeof chunk, off_t(data.size()))) > 0)
                    data.append(chunk, int(n));
                ::close(fd);
            }
            datagrams << data;
        }
        return datagrams;
    }

private:
    int m_fd = -1;
    QString m_error;
};

// In a mount namespace of its own, the folder becomes /run/systemd/journal
// (over a tmpfs on /run/systemd, or /run, when the machine has none), then
// the program runs there.
const char kNamespaceScript[] = R"(set -e
if [ ! -d /run/systemd/journal ]; then
  if [ -d /run/systemd ]; then mount -t tmpfs -o mode=0755 tmpfs /run/systemd
  else mount -t tmpfs -o mode=0755 tmpfs /run; mkdir /run/systemd; fi
  mkdir /run/systemd/journal
fi
mount --bind "$0" /run/systemd/journal
exec "$@"
)";

} // namespace

class TestXrlctlJournal : public XrlctlTest
{
    Q_OBJECT

    // Why this machine cannot make a private journal socket, or empty.
    QString namespaceProblem() const
    {
        if (::geteuid() != 0)
            return QStringLiteral(
                       "a private mount namespace over /run/systemd/journal needs root (unshare -m, "
                       "mount --bind); this test runs as uid %1")
                .arg(::geteuid());
        QProcess probe;
        probe.start(QStringLiteral("unshare"),
                    {"-m", "--propagation", "private", "mount", "-t", "tmpfs", "tmpfs", QDir::tempPath()});
        if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            return QStringLiteral("unshare -m is not permitted here: %1")
                .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return QString();
    }

    // xrlctl with its journal at `journal`, the system's log turned on or off.
    Run xrlctlWithJournal(const QString& journal, bool systemLog, const QStringList& args) const
    {
        return runProgram(QStringLiteral("unshare"),
                          QStringList{"-m", "--propagation", "private", "sh", "-c", kNamespaceScript, journal,
                                      "env", systemLog ? "XRL_SYSTEM_LOG=1" : "XRL_SYSTEM_LOG=0", XRLCTL} +
                              args);
    }

private slots:
    void entriesReachTheJournal_data()
    {
        QTest::addColumn<bool>("eightChannels"); // a policy the four-channel device refuses
        QTest::addColumn<bool>("listening");     // a journal takes datagrams
        QTest::addColumn<bool>("systemLog");     // XRL_SYSTEM_LOG on
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("outcomes"); // in the journal, in order
        QTest::addColumn<int>("lines");            // in the trail

        QTest::newRow("write-started-then-verified")
            << false << true << true << 0 << QStringList{"started", "verified"} << 2;
        QTest::newRow("channel-count-refused") << true << true << true << 1 << QStringList{"refused"} << 1;
        QTest::newRow("turned-off-sends-nothing") << false << true << false << 0 << QStringList{} << 2;
        QTest::newRow("no-journal-still-writes") << false << false << true << 0 << QStringList{} << 2;
    }

    void entriesReachTheJournal()
    {
        QFETCH(bool, eightChannels);
        QFETCH(bool, listening);
        QFETCH(bool, systemLog);
        QFETCH(int, exitCode);
        QFETCH(QStringList, outcomes);
        QFETCH(int, lines);

        const QString problem = namespaceProblem();
        if (!problem.isEmpty())
            QSKIP(qPrintable(problem));

        QVERIFY(startSim(5, 4, imageOf(policyB())));
        const QString file = policyFile(QStringLiteral("new.xrl"), eightChannels ? policyEight() : policyA());
        const QString journal = path(QStringLiteral("journal"));
        QVERIFY(QDir().mkpath(journal));
        std::unique_ptr<JournalSocket> socket;
        if (listening) {
            socket = std::make_unique<JournalSocket>(journal);
            QVERIFY2(socket->error().isEmpty(), qPrintable(socket->error()));
        }

        const Run run = xrlctlWithJournal(journal, systemLog, {"write", file, "--port", "5"});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));

        // The trail is the tool's own record whatever the journal did.
        const QList<audit::Entry> trail = audit::readAll(auditFile());
        QCOMPARE(trailLines(readBytes(auditFile())).size(), lines);
        QCOMPARE(trail.size(), 1);
        const audit::Entry& written = trail.first();

        const QList<QByteArray> datagrams = socket ? socket->take() : QList<QByteArray>();
        QStringList seen;
        for (const QByteArray& datagram : datagrams) {
            JournalEntry entry;
            QString why;
            QVERIFY2(parseDatagram(datagram, entry, why), qPrintable(why));
            seen << QString::fromUtf8(entry.value("XRL_OUTCOME"));
            QCOMPARE(entry.value("SYSLOG_IDENTIFIER"), QByteArray("xrl-config-tool"));
            QCOMPARE(entry.value("XRL_PORT"), QByteArray("COM5"));
            QCOMPARE(entry.value("XRL_ACTION"), QByteArray("write"));
            QCOMPARE(entry.value("XRL_TOOL"), QByteArray("xrlctl"));
            QCOMPARE(entry.value("XRL_ID"), written.id.toUtf8());
            QCOMPARE(entry.value("XRL_USER"), written.user.toUtf8());
            QVERIFY(!entry.value("XRL_USER").isEmpty());
            QCOMPARE(entry.value("XRL_FILE"), QFileInfo(file).absoluteFilePath().toUtf8());
            // The fingerprint of the image the file makes, as the trail has it.
            QCOMPARE(entry.value("XRL_IMAGE_SHA256"), written.imageSha256);
            QCOMPARE(entry.value("XRL_IMAGE_SHA256"),
                     policyImageSha256(policy::toImage(eightChannels ? policyEight() : policyA()).image));
            QVERIFY2(entry.value("MESSAGE").contains("COM5"), entry.value("MESSAGE").constData());
            const QByteArray outcome = entry.value("XRL_OUTCOME");
            QCOMPARE(entry.value("PRIORITY"), QByteArray(outcome == "refused" ? "4" : "5"));
            if (outcome == "verified")
                QCOMPARE(entry.value("XRL_AFTER_SHA256"), written.imageSha256);
            if (outcome == "refused")
                QVERIFY(!entry.value("XRL_REASON").isEmpty());
        }
        QCOMPARE(seen, outcomes);
    }
};

QTEST_GUILESS_MAIN(TestXrlctlJournal)
#include "tst_xrlctl_journal.moc"
