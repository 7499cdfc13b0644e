// xrlctl: the real binary against xrl-device-sim on pseudo-terminals.

#include "../support/sanitizer.h"
#include "../support/simdevice.h"

#include "device/auditlog.h"
#include "device/backup.h"
#include "device/deviceprotocol.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/printable.h"
#include "policy/policyimage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// Drives the xrlctl binary as a child process against simulated switches on pseudo-terminals and
// judges it by exit code, both output streams, the simulators' memory and traces, and the audit
// trail. A test starts its devices with startSim, writes its input files, runs the tool through
// xrlctl or runProgram and gets the result as a Run; tests that act while the tool runs start the
// process themselves. Tool and simulators meet in one temporary folder that init makes anew for
// each row, so devices are started after it and stopped in cleanup before the folder goes.
struct Run
{
    // Stays -1 when the program ran past the time limit or was ended by a signal, and runProgram
    // sets -2 after a sanitizer report. No row checked through a Run expects a negative code, so
    // both fail its exit code check.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // Parses stdout anew on each call. Output that is not a JSON object gives an empty object, so
    // a look-up in it comes back empty rather than crashing the test.
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
    QString describe() const
    {
        // The two-string form of arg() fills %2 and %3 in one pass, so a percent sign and digit
        // inside the captured stdout is not taken for the place of stderr.
        return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
            .arg(exitCode)
            .arg(QString::fromUtf8(out), QString::fromUtf8(err));
    }
};

// Fields go by position: 0 class, 1 subclass, 2 protocol, 3 vendor ID, 4 product ID, 6 serial
// number, with "*" for any value. Black-list rules here leave the channels out. The description is
// left empty, which is also how a policy read back from a device comes.
policy::Rule rule(const QStringList& fields, const QVector<bool>& channels = {})
{
    return policy::Rule{fields, channels, QString()};
}

// Two different policies for four channels, one for eight.
policy::Policy policyA()
{
    policy::Policy p;
    p.channelCount = 4;
    // Channels are given from channel 1 on, so true, false, false, true switches on 1 and 4. The
    // diff texts expected in readWriteDiffRoundTrip spell out these very numbers.
    p.whiteList << rule({"03", "*", "*", "046d", "*", "*", "*"}, {true, false, false, true});
    p.blackList << rule({"08", "*", "*", "*", "*", "*", "AB12"});
    return p;
}

// Built to give exactly three differences from policyA. White-list rule 1 keeps class 03 but
// changes four fields and flips each of the four channels, rule 2 has no counterpart in A, and A's
// black-list rule has none here. A change to either policy changes the counts and texts
// readWriteDiffRoundTrip expects.
policy::Policy policyB()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << rule({"03", "01", "02", "1234", "5678", "*", "*"}, {false, true, true, false})
                << rule({"e0", "01", "01", "*", "*", "*", "*"}, {true, true, true, true});
    return p;
}

// Meant for the rows where a policy meets a device with the wrong number of channels: startSim
// gives four unless told otherwise, so writing this one is refused.
policy::Policy policyEight()
{
    policy::Policy p;
    p.channelCount = 8;
    p.whiteList << rule({"03", "*", "*", "*", "*", "*", "*"}, QVector<bool>(8, true));
    return p;
}

// Gives the bytes a device holds once it has taken the policy, used both to preload a simulator
// and as the expected content afterwards. The bytes come from the project's own policy::toImage,
// so comparing with them checks what was transferred and stored, not whether the encoding itself
// is right.
QByteArray imageOf(const policy::Policy& p)
{
    const PolicyImageBuild build = policy::toImage(p);
    // The QByteArray copies the bytes, so the result stays valid after the local build is gone.
    return QByteArray(reinterpret_cast<const char*>(build.image.data()), int(build.image.size()));
}

// Every byte is 0xFF. startSim loads this when a test gives no block, and tests compare with it to
// show that nothing, or only a first half, reached the device.
QByteArray erased()
{
    return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF));
}

// A short write counts as failure, so a test never goes on with a truncated input file. Truncate
// drops what a longer earlier file of the same name would leave behind.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty bytes. The loops that wait for "started" in the
// audit trail rely on this, since they begin to poll before xrlctl has created the file.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder that does not exist gives an empty list, which is what ifChangedAndCheck counts on when
// no backup was made. Subfolders are left out and the order is by name.
QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Holds a device the way another program would: open and an exclusive flock,
// as SerialLine takes it.
class PortHolder
{
public:
    // The path is resolved first, because the COM entry is a link and the lock has to sit on the
    // terminal device behind it. O_NOCTTY keeps that terminal from becoming the test's controlling
    // terminal, and LOCK_NB makes a lock held elsewhere a failure at once instead of a wait.
    explicit PortHolder(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(QFileInfo(path).canonicalFilePath()).constData(), O_RDWR | O_NOCTTY);
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Closing the descriptor also gives up the flock, so the port is free again as soon as the
    // holder is destroyed.
    ~PortHolder()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The constructor reports nothing when open or flock fails, so a test asks this before it
    // relies on the port being taken.
    bool holds() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Holds the audit trail's lock the way another writer would (flock on the
// file), until released.
class TrailLock
{
public:
    // Opens without O_CREAT, so the trail has to exist already. Tests therefore wait for a
    // "started" entry or call audit::canAppend first; with no file there, holds() is false.
    explicit TrailLock(const QString& path)
    {
        // Not handed to a program started later, which would hold the lock on with it.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        // Blocking: a writer holds it for one line only.
        if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    // Destruction is the moment of release: the close drops the flock and a writer waiting for it
    // goes on. Tests that need that moment keep the lock in a unique_ptr and call reset().
    ~TrailLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool holds() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// Whether the simulator's trace shows the read-back of a write begun: a
// GET_DATA after the second half arrived. The write is past its last step a
// signal can stop then.
bool readBackBegan(const QString& trace)
{
    const QString half = QStringLiteral("rx PROD_SET_DATA");
    const int first = trace.indexOf(half);
    // The search goes on behind the first match, otherwise the same half would be found twice.
    // Without a first half the position stays -1 and the answer is false.
    const int second = first < 0 ? -1 : trace.indexOf(half, first + half.size());
    // GET_DATA requests made before the write, such as those for the backup, stand in front of the
    // second half and do not count. In a trace of GET_DATA, half, half, GET_DATA it is the last
    // request that makes this true. If none follows, indexOf gives -1, which is not greater than
    // the position.
    return second >= 0 && trace.indexOf(QStringLiteral("rx GET_DATA"), second) > second;
}

// Whether `signal` sent to the process `pid` waits to be taken by one of its
// threads (/proc's shared pending set); false once a handler has it.
bool signalPending(qint64 pid, int signal)
{
    // A process that has already gone has no status file. The answer is then false, as for a
    // signal that was taken, so a caller waiting for this does not hang.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The field is a hexadecimal mask in which signal n has bit n - 1. SIGHUP is 1, so its
        // mask is 1 and the shift is 0; SIGTERM is 15, so a pending one shows as 4000 and the
        // shift by 14 brings it down to the lowest bit.
        if (line.startsWith("ShdPnd:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
    }
    return false;
}

QList<QByteArray> trailLines(const QByteArray& content)
{
    // Text that ends in a line break splits into one part too many: "a\nb\n" gives "a", "b" and an
    // empty part, which is dropped below. What remains is the number of lines, and empty content
    // gives no lines. A last line without its break is kept.
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after each row that the
// matching _data slot adds. Rows therefore share no files, devices or trail, and a row can count
// entries and backups from zero. The helpers above the slots set up devices, input files and
// processes within the row's folder.
class TestXrlctl : public QObject
{
    Q_OBJECT

private:
    // Holds everything a row creates: the port links, the tool's data folder and the input files.
    // Destroying it deletes them.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the simulators that startSim started. Since the vector holds pointers, adding another
    // device does not move the earlier ones, and the raw pointers handed to a test stay good until
    // cleanup.
    std::vector<std::unique_ptr<SimDevice>> m_sims;

    QString portsDir() const { return m_dir->filePath(QStringLiteral("ports")); }
    // Passed to the tool as XDG_DATA_HOME, which keeps its backups and audit trail inside the
    // row's folder and away from the user's own.
    QString dataDir() const { return m_dir->filePath(QStringLiteral("data")); }
    // This path and auditFile() repeat where the tool puts its data below XDG_DATA_HOME. If the
    // tool's folder name changes, both have to follow; a stale path here would make checks for "no
    // backup" and "no entry" pass for the wrong reason.
    QString backupsDir() const { return dataDir() + QStringLiteral("/xrl-config-tool/backups"); }
    QString auditFile() const { return dataDir() + QStringLiteral("/xrl-config-tool/audit.jsonl"); }
    QString path(const QString& name) const { return m_dir->filePath(name); }

    // A simulator on COM<port>, started, holding `block` (erased when empty).
    SimDevice* startSim(int port, int channels = 4, const QByteArray& block = QByteArray(),
                        const QStringList& options = {})
    {
        // Owned locally until the start has succeeded, so each early return below destroys a
        // device that is only half set up and the caller sees a null pointer. Callers check for
        // that with QVERIFY before they use the result.
        auto sim = std::make_unique<SimDevice>(portsDir());
        sim->setPort(port);
        sim->setChannels(channels);
        // The trace is what tests wait for and search with errorOutput(): lines such as "rx
        // PROD_SET_DATA" tell that a half arrived. Without it those waits would run into their
        // time limits.
        sim->setVerbose(true);
        // Nothing plugged into the switch unless the options say so (a
        // "--peripheral ..." among them comes later and wins): the lock-out
        // guard has tests of its own.
        sim->setNoPeripheral();
        for (const QString& option : options) {
            // Only the first space separates option and value, so a value may hold spaces itself,
            // as the forged serial number in deviceTextIsShownEscaped does. "--delay set-data=850"
            // becomes "--delay" and "set-data=850". An option without a space gives -1, for which
            // left() returns the whole string.
            const int space = option.indexOf(QLatin1Char(' '));
            sim->addFault(option.left(space), space < 0 ? QString() : option.mid(space + 1));
        }
        // Loaded before the start, so the device holds the block from the first request on. An
        // empty array stands for an erased device, not for a block without bytes.
        if (!sim->preloadPolicyBlock(block.isEmpty() ? erased() : block))
            return nullptr;
        if (!sim->start())
            return nullptr;
        // From here on m_sims owns the device, and the pointer returned is for use within the row
        // only.
        m_sims.push_back(std::move(sim));
        return m_sims.back().get();
    }

    // XRLCTL is the path of the binary, defined by the build. The call blocks until the program
    // has ended.
    Run xrlctl(const QStringList& args) const { return runProgram(QStringLiteral(XRLCTL), args); }

    // xrlctl started with the test's folders, for a test that acts while it runs.
    void startXrlctl(QProcess& process, const QStringList& args) const
    {
        // Starts from the test's own environment and adds the two folders, so variables the
        // program needs, such as library paths, stay in place. Both must be set before start(),
        // which is when the child gets its environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        process.setProcessEnvironment(env);
        // Returns without waiting. The caller waits for the start before using processId() and
        // keeps the QProcess alive while the program runs.
        process.start(QStringLiteral(XRLCTL), args);
    }

    // xrlctl, or a launcher that starts it (prlimit, say), with the test's folders.
    Run runProgram(const QString& program, const QStringList& args) const
    {
        QProcess process;
        // A launcher such as prlimit hands this environment on to the xrlctl it starts, which is
        // why the same folders work for both.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        process.setProcessEnvironment(env);
        process.start(program, args);
        Run run;
        // Five minutes is the bound for a hanging program. The process is then killed and reaped,
        // and the Run comes back with exit code -1 and a message in place of its output.
        if (!process.waitForFinished(300000)) {
            process.kill();
            process.waitForFinished();
            run.err = "xrlctl did not end";
            return run;
        }
        // After an end by signal exitCode() has no usable meaning, so -1 takes its place.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        // A sanitizer report is a crash, whatever exit code the case expects.
        if (sanitizer::isReport(run.exitCode)) {
            // qFail records the failure but does not leave the test as QVERIFY would, so the code
            // goes on to return a Run.
            QTest::qFail(qPrintable(sanitizer::describe(QStringLiteral("xrlctl"), run.exitCode,
                                                        QString::fromUtf8(run.err))),
                         __FILE__, __LINE__);
            // Replaces the reported code, so that a row which happens to expect the same number
            // does not go on as if the run had been in order.
            run.exitCode = -2;
        }
        return run;
    }

    // Writes the policy to a file in the row's folder and returns its path. toJson is called
    // directly, so rules the tool has to refuse reach the file as they are.
    QString policyFile(const QString& name, const policy::Policy& p) const
    {
        // The format's own text, even of a policy the tool would not save (a
        // field the device cannot hold), as another tool could write it.
        const QString file = path(name);
        QFile out(file);
        // A failure is only a warning here, because QVERIFY returns without a value and cannot be
        // used in a function that returns one. The test then fails when xrlctl cannot open the
        // file or finds it cut short.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(policy::toJson(p)) < 0)
            qWarning("%s: %s", qPrintable(file), qPrintable(out.errorString()));
        return file;
    }

    // Finds a port's result by name, so a test does not depend on the order of the ports. A port
    // that is missing gives an empty object, and a comparison with an expected value then fails.
    static QJsonObject portResult(const QJsonObject& document, const QString& port)
    {
        const QJsonArray ports = document.value(QStringLiteral("ports")).toArray();
        for (const QJsonValue& value : ports) {
            if (value.toObject().value(QStringLiteral("port")).toString() == port)
                return value.toObject();
        }
        return QJsonObject();
    }

private slots:
    // Before a write, the USB device plugged into the switch is looked at: a
    // policy that would no longer admit it is refused unless --force is given.
    void writeGuardsAgainstLockOut_data()
    {
        QTest::addColumn<QStringList>("white"); // one white-list rule
        QTest::addColumn<QStringList>("black"); // one black-list rule, empty: none
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");     // part of stderr, empty: none
        QTest::addColumn<bool>("written");

        const QStringList keyboard{"03", "01", "01", "046d", "c31c", "*", "*"};
        const QStringList other{"03", "01", "01", "046d", "c31d", "*", "*"};
        // The rule names class, subclass, protocol, vendor and product of the attached keyboard
        // and leaves release and serial open, so the device stays admitted and the write needs no
        // --force.
        QTest::newRow("admitted") << keyboard << QStringList() << false << 0 << QString() << true;
        QTest::newRow("no-white-rule-matches")
            << other << QStringList() << false << 1
            << "The USB device attached to the switch (VID 046d, PID c31c, serial KB1) would no longer be admitted: "
               "it matches no white-list rule. Nothing was written; --force writes anyway."
            << false;
        QTest::newRow("no-white-rule-matches-forced") << other << QStringList() << true << 0 << QString() << true;
        // The white list still admits the keyboard here; the black-list rule on its serial number
        // alone is enough for the refusal. The rule number in the message counts from 1.
        QTest::newRow("black-rule-matches")
            << keyboard << QStringList{"*", "*", "*", "*", "*", "*", "KB1"} << false << 1
            << "it matches black-list rule 1" << false;
    }

    void writeGuardsAgainstLockOut()
    {
        QFETCH(QStringList, white);
        QFETCH(QStringList, black);
        QFETCH(bool, force);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(bool, written);

        // The attached device is given as class, subclass, protocol, vendor, product, release and
        // serial number. As an option it comes after the "nothing attached" that startSim sets,
        // and so it wins.
        SimDevice* sim = startSim(5, 4, QByteArray(), {"--peripheral 03:01:01:046d:c31c:4910:KB1"});
        QVERIFY(sim);
        policy::Policy p;
        p.channelCount = 4;
        p.whiteList << rule(white, {true, true, false, false});
        if (!black.isEmpty())
            p.blackList << rule(black);
        const QString file = policyFile(QStringLiteral("guarded.xrl"), p);

        QStringList args{"write", file, "--port", "COM5", "--no-backup"};
        if (force)
            args << "--force";
        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        if (!error.isEmpty())
            QVERIFY2(run.err.contains(error.toUtf8()), qPrintable(run.describe()));
        // Two views of the same outcome: the trace shows whether a half was sent at all, the
        // memory whether the policy arrived whole. A refusal has to leave no trace of a write, not
        // merely an unchanged block.
        QCOMPARE(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), written);
        QCOMPARE(sim->policyBlock() == imageOf(p), written);
    }

    // Runs before each row. If a check fails here, Qt Test skips the row, so the tests can take
    // the folder and its ports folder as given.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        QVERIFY(QDir().mkpath(portsDir()));
    }

    void cleanup()
    {
        // The simulators go first, because their port links lie in the folder the next line
        // deletes. Cleanup also runs after a failed row, so no device is left over for the next
        // one.
        m_sims.clear();
        m_dir.reset();
    }

    // ---------------------------------------------------------------- read → write → diff

    void readWriteDiffRoundTrip()
    {
        // The two devices play different parts: COM5 holds a policy and is read, COM6 is erased
        // and receives the file. At the end COM6 is compared with a third policy.
        SimDevice* source = startSim(5, 4, imageOf(policyA()));
        SimDevice* target = startSim(6, 4);
        QVERIFY(source && target);

        // read to stdout: exactly the text of a policy file.
        const Run toStdout = xrlctl({"read", "--port", "COM5"});
        QVERIFY2(toStdout.exitCode == 0, qPrintable(toStdout.describe()));

        // read -o: a file the window opens and saves again unchanged.
        const QString file = path(QStringLiteral("device.xrl"));
        // Gives the port as a bare number where the run before said COM5; both have to mean the
        // same port and yield the same text.
        const Run read = xrlctl({"read", "--port", "5", "-o", file});
        QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
        const QByteArray text = readBytes(file);
        QCOMPARE(toStdout.out, text);
        policy::Policy opened;
        QString reason;
        QVERIFY2(policy::readFile(file, opened, reason), qPrintable(reason));
        // Opening and writing out again must give the same bytes, otherwise a file would change by
        // merely being opened and saved.
        QCOMPARE(policy::toJson(opened), text);
        QCOMPARE(opened.channelCount, 4);
        QVERIFY(policy::compare(policyA(), opened).isEmpty());
        for (const policy::Rule& r : opened.whiteList + opened.blackList)
            QVERIFY(r.description.isEmpty());

        // write it into an erased device: both hold the same block.
        const Run write = xrlctl({"write", file, "--port", "COM6", "--json"});
        QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        // Equal blocks show that nothing was lost on the way from image to file and back to image.
        QCOMPARE(target->policyBlock(), source->policyBlock());
        QCOMPARE(portResult(write.json(), "COM6").value("status").toString(), QStringLiteral("written"));

        // Two ports in one --port, separated by a comma. The output has one line for each in the
        // order given, and exit code 0 says that both match.
        const Run same = xrlctl({"diff", file, "--port", "COM5,COM6"});
        QVERIFY2(same.exitCode == 0, qPrintable(same.describe()));
        QCOMPARE(same.out, QByteArray("COM5: same\nCOM6: same\n"));

        // Another policy on the file side: rule by rule what differs.
        const QString other = policyFile(QStringLiteral("b.xrl"), policyB());
        const Run differs = xrlctl({"diff", other, "--port", "6", "--json"});
        // Exit code 3 means that the comparison worked and found a difference; 1 is kept for
        // failures. Scripts can tell the two apart without reading the text.
        QVERIFY2(differs.exitCode == 3, qPrintable(differs.describe()));
        const QJsonObject result = portResult(differs.json(), "COM6");
        QCOMPARE(result.value("status").toString(), QStringLiteral("differs"));
        const QJsonArray differences = result.value("differences").toArray();
        // One changed rule, one rule found only in the file and one found only on the device.
        // "missing" and "extra" are seen from the device: missing is what the file has and the
        // device lacks.
        QCOMPARE(differences.size(), 3);
        const QJsonObject first = differences.at(0).toObject();
        QCOMPARE(first.value("list").toString(), QStringLiteral("white"));
        // The JSON index counts from 0, while the text output calls the same rule "rule 1".
        QCOMPARE(first.value("index").toInt(), 0);
        QCOMPARE(first.value("kind").toString(), QStringLiteral("changed"));
        // Class is absent from the list because both policies say 03 there. The other four names
        // are the fields in which 01, 02, 1234 and 5678 meet *, *, 046d and *.
        QCOMPARE(first.value("fields").toArray(),
                 QJsonArray({"subclass", "protocol", "vendorId", "productId"}));
        // Channel numbers count from 1. The file has off, on, on, off and the device on, off, off,
        // on, so all four differ.
        QCOMPARE(first.value("channels").toArray(), QJsonArray({1, 2, 3, 4}));
        QCOMPARE(differences.at(1).toObject().value("kind").toString(), QStringLiteral("missing"));
        QCOMPARE(differences.at(2).toObject().value("list").toString(), QStringLiteral("black"));
        QCOMPARE(differences.at(2).toObject().value("kind").toString(), QStringLiteral("extra"));

        const Run human = xrlctl({"diff", other, "--port", "6"});
        QCOMPARE(human.exitCode, 3);
        QVERIFY2(human.out.startsWith(
                     "COM6: differs: white list rule 1: subclass 01 in the file, * on the device"),
                 qPrintable(human.describe()));
        QVERIFY2(
            human.out.contains("channels 2, 3 on in the file, off on the device, channels 1, 4 off in the "
                               "file, on on the device; "),
            qPrintable(human.describe()));
        QVERIFY(human.out.contains("white list rule 2 is not on the device"));
        QVERIFY(human.out.contains("black list rule 1 is only on the device"));

        // A policy for eight channels never matches a device of four, even one without white-list rules.
        policy::Policy eight;
        // No rules at all, so the channel count is what the message has to begin with. The
        // differences in the rules may follow after the semicolon, which is why only the start of
        // the line is compared.
        eight.channelCount = 8;
        const Run otherCount =
            xrlctl({"diff", policyFile(QStringLiteral("eight.xrl"), eight), "--port", "6"});
        QVERIFY2(otherCount.exitCode == 3, qPrintable(otherCount.describe()));
        QVERIFY2(otherCount.out.startsWith("COM6: differs: the file is for 8 channels, the device has 4; "),
                 qPrintable(otherCount.describe()));
    }

    // ---------------------------------------------------------------- several ports at once

    void parallelWriteOneDeviceStops_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("badLine");
        QTest::addColumn<QString>("badError");
        QTest::addColumn<bool>("firstHalfStored");
        QTest::addColumn<int>("exitCode");

        // The device fails before anything is sent to it, so its memory stays erased and the
        // outcome is a plain failure with exit code 1.
        QTest::newRow("silent-get-info")
            << QStringList{"--silent get-info"} << "COM6: failed"
            << "COM6: Failed to obtain hardware configuration. Error: COM port read failed by timeout"
            << false << 1;
        // What was sent decides the outcome (every moment of failure: tst_writeoutcome).
        // 2 GET_INFO, 3 GET_DATA for the look at the attached device and 16 for
        // the backup are answered before the first half. Half 2 sent, no acknowledgement, and the port went away: what the
        // device holds is unknown, and said so (exit 4), not reported as a plain failure.
        QTest::newRow("unplugged-during-half-2")
            << QStringList{"--unplug-after 22", "--silent set-data", "--fault-skip set-data=1"}
            << "COM6: state unknown"
            << "COM6: Configuration file failed to load. Error : COM port read failed with error : Input/output "
               "error. Both halves were sent; half 2 was not acknowledged (the port COM6 went away); what the "
               "device holds could not be read"
            << true << 4;
        // Both halves acknowledged, the read-back gets no answer: the device
        // most likely holds the new policy; nothing confirms it (exit 4, not 1).
        QTest::newRow("silent-during-read-back")
            // The 3 GET_DATA of the look at the attached device and the 16 of
            // the backup pass; the read-back gets no answer.
            << QStringList{"--silent get-data", "--fault-skip get-data=19"}
            << "COM6: state unknown"
            << "COM6: The policy just written could not be read back: COM port read failed by timeout. Write "
               "it "
               "again."
            << true << 4;
    }

    // Starts a failing device between two good ones and checks that the good ones are written in
    // full, that the failing one reports what is known of it, and that the exit code is the
    // failing device's although two of three ports succeeded.
    void parallelWriteOneDeviceStops()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, badLine);
        QFETCH(QString, badError);
        QFETCH(bool, firstHalfStored);
        QFETCH(int, exitCode);

        SimDevice* good1 = startSim(5);
        SimDevice* bad = startSim(6, 4, QByteArray(), faults);
        SimDevice* good2 = startSim(7);
        QVERIFY(good1 && bad && good2);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());

        // Mixes a repeated --port with a comma list; together they name three ports.
        const Run run = xrlctl({"write", file, "--port", "5", "--port", "COM6,COM7"});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        // One line for each port in the order they were asked for, whichever finishes first. The
        // lines are checked by position, so an output in order of completion would fail now and
        // then.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).startsWith("COM5: written and verified (backup "), qPrintable(run.describe()));
        QCOMPARE(QString::fromUtf8(lines.at(1)), badLine);
        QVERIFY2(lines.at(2).startsWith("COM7: written and verified (backup "), qPrintable(run.describe()));
        QVERIFY2(run.err.contains(badError.toUtf8()), qPrintable(run.describe()));

        QCOMPARE(good1->policyBlock(), imageOf(policyA()));
        QCOMPARE(good2->policyBlock(), imageOf(policyA()));
        // Starts from an erased block and lays the first half of the new policy over it where the
        // row says that half was stored.
        QByteArray expectedBad = erased();
        if (firstHalfStored)
            expectedBad.replace(0, kPolicyImageChunkSize, imageOf(policyA()).left(kPolicyImageChunkSize));
        // Only the first half is compared in general. In the rows that stored it the fate of the
        // second half differs: in one it was never acknowledged, in the other both were. The rows
        // without a first half are then checked over the whole block.
        QCOMPARE(bad->policyBlock().left(kPolicyImageChunkSize), expectedBad.left(kPolicyImageChunkSize));
        if (!firstHalfStored)
            QCOMPARE(bad->policyBlock(), erased());

        // The audit trail says how each ended.
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        QCOMPARE(entries.size(), 3);
        QStringList outcomes;
        for (const audit::Entry& e : entries)
            outcomes << QStringLiteral("COM%1 %2").arg(e.port).arg(e.outcome);
        // Entries are in the trail in the order the ports got there, which varies from run to run,
        // so they are sorted before the comparison.
        outcomes.sort();
        // The failing port has an entry as well, also where nothing was written. Exit code 4 goes
        // with the outcome "unknown" and exit code 1 with "failed".
        QCOMPARE(outcomes, QStringList({"COM5 verified", exitCode == 4 ? "COM6 unknown" : "COM6 failed",
                                        "COM7 verified"}));
    }

    // ---------------------------------------------------------------- what a device's refusal looks like

    void writeFailuresInTheWindowsWords_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("firstHalfStored");
        QTest::addColumn<QString>("auditOutcome");

        // The simulator acknowledges both halves but stores neither. Only the read-back can notice
        // this, and it names the first block that differs, block 0.
        QTest::newRow("acknowledged-but-not-stored")
            << QStringList{"--lose-writes"} << "COM5: failed after the write; not verified"
            << "COM5: The device does not hold the policy just written: block 0 differs. Write it again."
            << false << "failed";
        // The skip lets the first half through, so blocks 0 to 7 are right and block 8 is the
        // first to differ. The whole image is read in 16 requests, and the second half begins at
        // the middle one.
        QTest::newRow("second-half-not-stored")
            << QStringList{"--lose-writes", "--fault-skip set-data=1"}
            << "COM5: failed after the write; not verified"
            << "COM5: The device does not hold the policy just written: block 8 differs. Write it again."
            << true << "failed";
        // An error code in the acknowledgement is the device's own refusal. The audit outcome is
        // then "refused", while a write that was accepted but did not verify is "failed".
        QTest::newRow("already-registered") << QStringList{"--ack set-data=0x18"} << "COM5: failed"
                                            << "COM5: Configuration file failed to load. Error : "
                                               "ALREADY_REGISTERED detected in COM response on "
                                               "PROD_SET_DATA"
                                            << false << "refused";
        // The refusal comes after the first half was stored, so the status line has to say that
        // the device no longer holds its old policy as a whole.
        QTest::newRow("second-half-refused")
            << QStringList{"--ack set-data=0x04", "--fault-skip set-data=1"}
            << "COM5: failed after the device took the first half"
            << "COM5: Configuration file failed to load. Error : Data length error" << true << "refused";
    }

    void writeFailuresInTheWindowsWords()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, line);
        QFETCH(QString, error);
        QFETCH(bool, firstHalfStored);
        QFETCH(QString, auditOutcome);

        SimDevice* sim = startSim(5, 4, QByteArray(), faults);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        const Run run = xrlctl({"write", file, "--port", "5"});
        // Each of these failures ends with 1. What the device holds is known in every row, which
        // sets them apart from the rows with exit code 4 in parallelWriteOneDeviceStops.
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QCOMPARE(QString::fromUtf8(run.out.trimmed()), line);
        QCOMPARE(QString::fromUtf8(run.err.trimmed()), error);

        QByteArray expected = erased();
        if (firstHalfStored)
            expected.replace(0, kPolicyImageChunkSize, imageOf(policyA()).left(kPolicyImageChunkSize));
        QCOMPARE(sim->policyBlock(), expected);
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().outcome, auditOutcome);
        // The trail keeps the same sentence the user saw, without the port in front, as the port
        // has a field of its own.
        QCOMPARE(entries.first().reason, error.mid(QStringLiteral("COM5: ").size()));
    }

    // ---------------------------------------------------------------- --if-changed and --check

    void ifChangedAndCheck_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("deviceHoldsPolicy");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("written");

        QTest::newRow("if-changed-same") << "--if-changed" << true << 0 << "unchanged" << false;
        QTest::newRow("if-changed-other") << "--if-changed" << false << 0 << "written" << true;
        QTest::newRow("check-same") << "--check" << true << 0 << "unchanged" << false;
        QTest::newRow("check-other") << "--check" << false << 3 << "would-change" << false;
        // With both options the run must not write, although the device holds another policy and
        // --if-changed alone would.
        QTest::newRow("check-wins-over-if-changed")
            << "--check --if-changed" << false << 3 << "would-change" << false;
        // Without an option the policy is sent even if the device already holds it, so there is a
        // backup and an audit entry for it too.
        QTest::newRow("plain-write-same") << "" << true << 0 << "written" << true;
    }

    void ifChangedAndCheck()
    {
        QFETCH(QString, mode);
        QFETCH(bool, deviceHoldsPolicy);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        QFETCH(bool, written);

        // Both start policies are complete ones, so "unchanged" has to come from a comparison and
        // not from finding the device erased or not.
        const QByteArray before = deviceHoldsPolicy ? imageOf(policyA()) : imageOf(policyB());
        SimDevice* sim = startSim(5, 4, before);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());

        QStringList args{"write", file, "--port", "COM5", "--json"};
        // Splitting the mode turns "--check --if-changed" into two arguments and, with empty parts
        // skipped, an empty mode into none. An empty argument would be taken for something the
        // user had typed.
        args << mode.split(' ', Qt::SkipEmptyParts);
        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QJsonObject document = run.json();
        QCOMPARE(document.value("exitCode").toInt(), exitCode);
        const QJsonObject result = portResult(document, "COM5");
        QCOMPARE(result.value("status").toString(), status);
        // "changed" is also true for "would-change": with --check it tells what a write would do,
        // not what was done.
        QCOMPARE(document.value("changed").toBool(), status != QLatin1String("unchanged"));
        // The digest of what the device held is reported in each mode, also where nothing is
        // written, since the device has to be read for the comparison.
        QCOMPARE(result.value("beforeSha256").toString().isEmpty(), false);

        QCOMPARE(sim->policyBlock(), written ? imageOf(policyA()) : before);
        QCOMPARE(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), written);
        // A backup and an audit entry exactly when something was written.
        QCOMPARE(result.value("backup").isObject(), written);
        // A backup is a pair of files, the policy as text and the raw image, hence two names for
        // one write.
        QCOMPARE(entryNames(backupsDir()).size(), written ? 2 : 0);
        QCOMPARE(audit::readAll(auditFile()).size(), written ? 1 : 0);
    }

    // ---------------------------------------------------------------- bad input

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");   // FILE stands for the row's file
        QTest::addColumn<QString>("fileKind");   // policy, missing, fifo, text (then content)
        QTest::addColumn<QByteArray>("content"); // the file's bytes for "text"
        QTest::addColumn<QStringList>("faults"); // options of the simulator on COM5
        QTest::addColumn<bool>("holdPort");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error"); // on stderr
        QTest::addColumn<bool>("otherPortWritten");

        // Six rules with vendor IDs 1000 to 1005, one above the limit of five. They differ from
        // one another, so the count is the only thing wrong with them.
        const QByteArray sixRules = [] {
            policy::Policy p = policyA();
            p.whiteList.clear();
            for (int i = 0; i < 6; ++i)
                p.whiteList << rule({"03", "*", "*", QString::number(0x1000 + i, 16), "*", "*", "*"},
                                    {true, true, true, true});
            return policy::toJson(p);
        }();
        const QByteArray eightChannels = policy::toJson(policyEight());
        // A valid policy followed by 1 MiB of spaces. White space after a JSON document is
        // allowed, so the size alone can be the reason for the refusal.
        const QByteArray tooLarge = policy::toJson(policyA()) + QByteArray(1024 * 1024, ' ');
        const QStringList none;

        QTest::newRow("unknown-command")
            << QStringList{"frobnicate", "FILE", "--port", "5"} << "policy" << QByteArray() << none << false
            << 2 << "unknown command frobnicate" << false;
        QTest::newRow("unknown-option")
            << QStringList{"write", "FILE", "--port", "5", "--forcefully"} << "policy" << QByteArray() << none
            << false << 2 << "unknown option --forcefully" << false;
        QTest::newRow("jobs-zero")
            << QStringList{"write", "FILE", "--port", "5", "--jobs", "0"} << "policy" << QByteArray() << none
            << false << 2 << "--jobs 0 is not a number of ports: give a whole number from 1" << false;
        QTest::newRow("jobs-not-a-number")
            << QStringList{"info", "--all", "--jobs", "many"} << "policy" << QByteArray() << none << false << 2
            << "--jobs many is not a number of ports: give a whole number from 1" << false;
        QTest::newRow("jobs-twice")
            << QStringList{"diff", "FILE", "--port", "5", "--jobs", "2", "--jobs", "3"} << "policy" << QByteArray()
            << none << false << 2 << "--jobs may be given once" << false;
        // read works on one port, so the option that other commands take is unknown to it.
        QTest::newRow("jobs-of-read")
            << QStringList{"read", "--port", "5", "--jobs", "2"} << "policy" << QByteArray() << none << false << 2
            << "unknown option --jobs" << false;
        QTest::newRow("option-without-value")
            << QStringList{"write", "FILE", "--port"} << "policy" << QByteArray() << none << false << 2
            << "--port needs a value" << false;
        QTest::newRow("no-port") << QStringList{"write", "FILE"} << "policy" << QByteArray() << none << false
                                 << 2 << "no port given" << false;
        QTest::newRow("not-a-port-name")
            << QStringList{"write", "FILE", "--port", "COMX"} << "policy" << QByteArray() << none << false
            << 2 << "COMX is not a port" << false;
        QTest::newRow("port-not-present")
            << QStringList{"write", "FILE", "--port", "9"} << "policy" << QByteArray() << none << false << 1
            << "COM9: The port is not present" << false;
        QTest::newRow("path-not-a-port")
            << QStringList{"write", "FILE", "--port", "/dev/null"} << "policy" << QByteArray() << none
            << false << 1 << "/dev/null is not behind any COM port" << false;
        // COM5 is locked by a PortHolder for the length of the run. The system's text for a busy
        // device has to reach the user.
        QTest::newRow("port-held-by-another-program")
            << QStringList{"write", "FILE", "--port", "5"} << "policy" << QByteArray() << none << true << 1
            << "COM5: Failed to obtain hardware configuration. Error: Device or resource busy" << false;
        QTest::newRow("missing-file") << QStringList{"write", "FILE", "--port", "5"} << "missing"
                                      << QByteArray() << none << false << 1 << "failed to open: " << false;
        QTest::newRow("not-json") << QStringList{"write", "FILE", "--port", "5"} << "text"
                                  << QByteArray("channelCount = 4\n") << none << false << 1
                                  << "failed to open: " << false;
        QTest::newRow("not-a-policy")
            << QStringList{"write", "FILE", "--port", "5"} << "text" << QByteArray("[1, 2, 3]\n") << none
            << false << 1 << "failed to open: " << false;
        QTest::newRow("channel-count-6") << QStringList{"write", "FILE", "--port", "5"} << "text"
                                         << QByteArray(R"({"channelCount":6,"whitelist":[],"blacklist":[]})")
                                         << none << false << 1 << "failed to open: " << false;
        // Opening a FIFO without a writer would block, so this row also shows that the file's type
        // is looked at first: the run ends instead of hanging.
        QTest::newRow("fifo") << QStringList{"write", "FILE", "--port", "5"} << "fifo" << QByteArray() << none
                              << false << 1 << "failed to open: it is not a regular file" << false;
        QTest::newRow("too-large") << QStringList{"write", "FILE", "--port", "5"} << "text" << tooLarge
                                   << none << false << 1 << "failed to open: the file is larger than 1 MiB"
                                   << false;
        QTest::newRow("six-white-list-rules")
            << QStringList{"write", "FILE", "--port", "5"} << "text" << sixRules << none << false << 1
            << "COM5: The white list holds 6 rules; a device accepts at most 5 rules per list." << false;
        QTest::newRow("channels-the-device-lacks")
            << QStringList{"write", "FILE", "--port", "5"} << "text" << eightChannels << none << false << 1
            << "COM5: Wrong channels configuration: Configured number of channels = 8. Number of channels on "
               "device = 4."
            << false;
        // COM5 answers both GET_INFO and one GET_DATA of the backup read, then no more, and is
        // gone; COM6 goes on.
        QTest::newRow("device-stops-among-several-ports")
            << QStringList{"write", "FILE", "--port", "5,6"} << "policy" << QByteArray()
            << QStringList{"--unplug-after 3", "--silent get-data", "--fault-skip get-data=1"} << false << 1
            << "COM5: The policy the device holds could not be read: COM port read failed with error : "
               "Input/output error. Nothing was written."
            << true;
        QTest::newRow("check-of-a-file-that-fails")
            << QStringList{"write", "FILE", "--port", "5", "--check"} << "text" << QByteArray("{") << none
            << false << 1 << "failed to open: " << false;
        // The .bin name selects the raw image format. 100 bytes are not the 512 an image has, and
        // the message gives both numbers.
        QTest::newRow("restore-of-a-short-raw-image")
            << QStringList{"restore", "FILE.bin", "--port", "5"} << "text" << QByteArray(100, '\0') << none
            << false << 1 << "failed to open: a raw image holds exactly 512 bytes, this file 100" << false;
    }

    // Runs one faulty command against COM5 with COM6 as a bystander. Exit code 2 is for a command
    // line that makes no sense and 1 for input or a device that fails; either way COM5 must be
    // neither changed nor sent a half.
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, fileKind);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, faults);
        QFETCH(bool, holdPort);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QFETCH(bool, otherPortWritten);

        // Both devices hold policyB while the input is policyA or worse, so a write that slips
        // through shows in their memory. An erased device would also hide a write of nothing but
        // 0xFF bytes.
        const QByteArray before = imageOf(policyB());
        SimDevice* sim = startSim(5, 4, before, faults);
        SimDevice* other = startSim(6, 4, before);
        QVERIFY(sim && other);

        const bool raw = args.contains(QStringLiteral("FILE.bin"));
        // The suffix matters, because restore tells a raw image from a policy file by it. For the
        // kind "missing" nothing is created under this name.
        const QString file = path(raw ? QStringLiteral("input.bin") : QStringLiteral("input.xrl"));
        if (fileKind == QLatin1String("policy"))
            QVERIFY(writeBytes(file, policy::toJson(policyA())));
        else if (fileKind == QLatin1String("text"))
            QVERIFY(writeBytes(file, content));
        else if (fileKind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        // The pattern is tied to both ends, so only arguments that are exactly FILE or FILE.bin
        // are replaced, and an option that contains the letters stays as it is.
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE(\\.bin)?$")), file);

        std::unique_ptr<PortHolder> holder;
        if (holdPort) {
            // The holder lives until the end of the slot and so covers the second run with --json
            // as well.
            holder = std::make_unique<PortHolder>(sim->linkPath());
            QVERIFY(holder->holds());
        }

        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        // Some rows give only the start of the message, because the rest is a reason worded by the
        // parser or the system.
        QVERIFY2(run.err.contains(error.toUtf8()), qPrintable(run.describe()));

        // Nothing reached COM5: its memory is as before and it saw no PROD_SET_DATA.
        QCOMPARE(sim->policyBlock(), before);
        QVERIFY2(!sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")),
                 qPrintable(sim->errorOutput()));
        QCOMPARE(other->policyBlock(), otherPortWritten ? imageOf(policyA()) : before);

        // With --json the same failure is one document with the same exit code.
        if (!args.contains(QStringLiteral("--check")) && !otherPortWritten) {
            // The row in which COM5 goes away is not repeated, as the device is no longer there
            // for a second run. For the others, even a command line error has to give a JSON
            // document, so a script that asked for JSON can parse stdout in either case.
            const Run json = xrlctl(args << QStringLiteral("--json"));
            QCOMPARE(json.exitCode, exitCode);
            QJsonParseError parseError{};
            const QJsonDocument document = QJsonDocument::fromJson(json.out, &parseError);
            QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(json.describe()));
            QCOMPARE(document.object().value("exitCode").toInt(), exitCode);
            QCOMPARE(sim->policyBlock(), before);
        }
    }

    // ---------------------------------------------------------------- backups and restore

    void backupNamesAreUniqueAndOwnerOnly()
    {
        // A fixed local time: 31 May 2024, 14:02:03 becomes 20240531-140203 in the names.
        const QDateTime when(QDate(2024, 5, 31), QTime(14, 2, 3));
        const PolicyImage image = policy::toImage(policyA()).image;
        const QString folder = path(QStringLiteral("backups"));
        QStringList names;
        // Three backups of one port within the same second. Each has to get names of its own, or a
        // later one would overwrite what an earlier one saved.
        for (int i = 0; i < 3; ++i) {
            backup::Paths paths;
            QString error;
            QVERIFY2(backup::write(folder, 12, image, 4, when, paths, error), qPrintable(error));
            names << QFileInfo(paths.policyFile).fileName() << QFileInfo(paths.imageFile).fileName();
            QCOMPARE(QFileInfo(paths.imageFile).size(), qint64(kPolicyImageSize));
            // Qt's permission flags are hexadecimal digits, one for each class of user: 0x0070 is
            // the group and 0x0007 everyone else. The mask 0x0077 must come out empty, so that
            // only the owner can reach the file. It is not the octal 077 of chmod.
            QCOMPARE(QFile::permissions(paths.imageFile) & 0x0077, QFile::Permissions());
            QCOMPARE(QFile::permissions(paths.policyFile) & 0x0077, QFile::Permissions());
            policy::Policy saved;
            QString reason;
            QVERIFY2(policy::readFile(paths.policyFile, saved, reason), qPrintable(reason));
            QVERIFY(policy::compare(policyA(), saved).isEmpty());
        }
        // Policy file and raw image of one backup always share the number, so a pair can be
        // recognised by name. The first has none, the next ones get -2 and -3.
        QCOMPARE(names, QStringList({"COM12-20240531-140203.xrl", "COM12-20240531-140203.bin",
                                     "COM12-20240531-140203-2.xrl", "COM12-20240531-140203-2.bin",
                                     "COM12-20240531-140203-3.xrl", "COM12-20240531-140203-3.bin"}));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // This mode is octal as stat gives it: the owner may do everything, the others cannot even
        // list the folder.
        QCOMPARE(int(st.st_mode & 0777), 0700);

        // A link in the backups' place would send what devices admit wherever it points.
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString linked = path(QStringLiteral("linked-backups"));
        QVERIFY(QFile::link(elsewhere, linked));
        backup::Paths paths;
        QString error;
        // The link leads to an existing, writable folder, so only the look at the link itself can
        // stop the write. The last check shows that nothing was created behind it.
        QVERIFY(!backup::write(linked, 12, image, 4, when, paths, error));
        QVERIFY2(error.contains(QStringLiteral("is a symbolic link")), qPrintable(error));
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    void restoreBringsBackWhatTheDeviceHeld_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("raw-image") << "image";
        // The text form has to be turned into an image again, while the raw one is sent as it was
        // read. Both must end in the same block.
        QTest::newRow("policy-file") << "policy";
    }

    void restoreBringsBackWhatTheDeviceHeld()
    {
        QFETCH(QString, which);
        const QByteArray original = imageOf(policyB());
        SimDevice* sim = startSim(5, 4, original);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());

        const Run write = xrlctl({"write", file, "--port", "5", "--json"});
        QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        const QJsonObject backupPaths = portResult(write.json(), "COM5").value("backup").toObject();
        // The raw backup is the device's memory byte for byte, taken before the first half of the
        // new policy was sent.
        QCOMPARE(readBytes(backupPaths.value("image").toString()), original);
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));

        // The JSON keys "image" and "policy" serve as the row's values, so the path restored is
        // the one the tool itself reported.
        const Run restore = xrlctl({"restore", backupPaths.value(which).toString(), "--port", "COM5"});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.describe()));
        // A restore is a write like any other and makes its own backup of what it replaces.
        QVERIFY2(restore.out.startsWith("COM5: restored and verified (backup "),
                 qPrintable(restore.describe()));
        QCOMPARE(sim->policyBlock(), original);

        const QList<audit::Entry> entries = audit::readAll(auditFile());
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).action, QStringLiteral("restore"));
        QCOMPARE(entries.at(1).tool, QStringLiteral("xrlctl"));
        QCOMPARE(entries.at(1).outcome, QStringLiteral("verified"));
        QCOMPARE(entries.at(1).port, 5);
        // The digests tie the two entries together: what the device held before the write is what
        // the restore put back.
        QCOMPARE(entries.at(0).beforeSha256, entries.at(1).imageSha256);
    }

    // ---------------------------------------------------------------- info, ports, audit

    void infoReportsTheAttachedDevice_data()
    {
        QTest::addColumn<QString>("peripheral"); // empty: nothing attached
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QString>("line");

        // The interfaces are listed separately from the device's own class. The second one differs
        // from it, so a line that merely repeated the first triple would not match.
        QTest::newRow("mouse")
            << "03:01:02:046d:c077:7200:ABC" << QStringList{"03:01:02", "03:00:00"}
            << "COM5: 8 channels; attached: class 03 subclass 01 protocol 02, vendor ID 046d, "
               "product ID c077, device release 7200, serial ABC; interfaces: 03:01:02, 03:00:00";
        QTest::newRow("nothing") << "" << QStringList{}
                                 << "COM5: 8 channels; attached: none; interfaces: none";
    }

    void infoReportsTheAttachedDevice()
    {
        QFETCH(QString, peripheral);
        QFETCH(QStringList, interfaces);
        QFETCH(QString, line);

        // Kept in a local pointer instead of going through startSim, and stopped when the slot
        // ends. No port is set, so the COM5 in the expected lines is the simulator's default.
        auto sim = std::make_unique<SimDevice>(portsDir());
        sim->setChannels(8);
        if (peripheral.isEmpty())
            sim->setNoPeripheral();
        else
            sim->setPeripheral(peripheral);
        for (const QString& triple : interfaces)
            sim->addInterface(triple);
        QVERIFY2(sim->start(), qPrintable(sim->errorOutput()));

        // By number, and by the device path behind the port.
        const Run byNumber = xrlctl({"info", "--port", "5"});
        QVERIFY2(byNumber.exitCode == 0, qPrintable(byNumber.describe()));
        QCOMPARE(QString::fromUtf8(byNumber.out.trimmed()), line);
        // The canonical path is the terminal behind the COM entry. The tool has to find the port
        // that leads there, since the result is looked up under COM5.
        const Run byPath =
            xrlctl({"info", "--port", QFileInfo(sim->linkPath()).canonicalFilePath(), "--json"});
        QVERIFY2(byPath.exitCode == 0, qPrintable(byPath.describe()));
        const QJsonObject result = portResult(byPath.json(), "COM5");
        QCOMPARE(result.value("channelCount").toInt(), 8);
        // Without a device the "peripheral" object still answers "present", with false, so a
        // script need not check whether the key exists.
        QCOMPARE(result.value("peripheral").toObject().value("present").toBool(), !peripheral.isEmpty());
        QCOMPARE(result.value("interfaces").toArray().size(), interfaces.size());
        if (!peripheral.isEmpty()) {
            const QJsonObject p = result.value("peripheral").toObject();
            QCOMPARE(p.value("vendorId").toString(), QStringLiteral("046d"));
            QCOMPARE(p.value("productId").toString(), QStringLiteral("c077"));
            QCOMPARE(p.value("deviceRelease").toString(), QStringLiteral("7200"));
            QCOMPARE(p.value("serial").toString(), QStringLiteral("ABC"));
        }
    }

    void portsListsTheSimulatedDevices()
    {
        SimDevice* a = startSim(5);
        SimDevice* b = startSim(12);
        QVERIFY(a && b);
        const Run run = xrlctl({"ports", "--json"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QJsonArray ports = run.json().value("ports").toArray();
        QCOMPARE(ports.size(), 2);
        // The order is that of text, not of numbers: "COM12" comes before "COM5" because 1 sorts
        // before 5.
        QCOMPARE(ports.at(0).toObject().value("port").toString(), QStringLiteral("COM12"));
        QCOMPARE(ports.at(1).toObject().value("port").toString(), QStringLiteral("COM5"));
        // The listing resolves the link, so the device path is the terminal and not the entry in
        // the ports folder.
        QCOMPARE(ports.at(1).toObject().value("device").toString(),
                 QFileInfo(a->linkPath()).canonicalFilePath());
        QCOMPARE(ports.at(1).toObject().value("number").toInt(), 5);

        // --all is every one of them.
        const Run all = xrlctl({"info", "--all"});
        QVERIFY2(all.exitCode == 0, qPrintable(all.describe()));
        // One line for each of the two devices, counted by their line breaks.
        QCOMPARE(all.out.count('\n'), 2);
    }

    // What a port name is, in the listing: an entry whose name ends in a line
    // break is no port (it would split its line in two); one in another letter
    // case is listed under COM<n>, once, and the entry spelled COM<n> wins.
    // Every entry leads to the simulated device on COM5.
    void portsListsEachPortOnceUnderItsName_data()
    {
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("listed"); // port and entry name
        QTest::newRow("name-ending-in-a-line-break") << QStringList{"COM6\n", "COM7\r\n"}
                                                     << QStringList{"COM5 COM5"};
        // A listed item is the port's name and then the entry it was found under. The name is
        // always in capitals, the entry keeps its spelling. The order counts too: COM5 comes
        // first, ahead of the entry in lower case.
        QTest::newRow("lower-case-entry") << QStringList{"com32"} << QStringList{"COM5 COM5", "COM32 com32"};
        // Three entries that differ only in letter case are one port. COM7 is kept as the entry,
        // although it is not the first in this list.
        QTest::newRow("both-spellings-listed-once") << QStringList{"com7", "COM7", "cOm7"}
                                                     << QStringList{"COM5 COM5", "COM7 COM7"};
        QTest::newRow("leading-zero-is-no-port") << QStringList{"COM05"} << QStringList{"COM5 COM5"};
    }
    void portsListsEachPortOnceUnderItsName()
    {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, listed);
        SimDevice* sim = startSim(5);
        QVERIFY(sim);
        const QString device = QFileInfo(sim->linkPath()).canonicalFilePath();
        // The extra entries are links to the terminal of the one simulator, so each of them would
        // open; whether it is listed depends on its name alone.
        for (const QString& entry : entries)
            QVERIFY2(QFile::link(device, QDir(portsDir()).filePath(entry)), qPrintable(entry));

        const Run text = xrlctl({"ports"});
        QVERIFY2(text.exitCode == 0, qPrintable(text.describe()));
        QStringList expectedLines;
        // Only the part before the space, the port's name, is in the text line. The empty brackets
        // at the end are where a simulated port has nothing to show.
        for (const QString& port : listed)
            expectedLines << QStringLiteral("%1 %2 ()").arg(port.section(' ', 0, 0), device);
        QCOMPARE(QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts), expectedLines);

        const Run json = xrlctl({"ports", "--json"});
        QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
        QStringList got;
        for (const QJsonValue& value : json.json().value("ports").toArray()) {
            const QJsonObject port = value.toObject();
            // Checks the form for each port, whatever the entry was called: capitals, no leading
            // zero and nothing after the digits.
            QVERIFY2(QRegularExpression("^COM[1-9][0-9]*$").match(port.value("port").toString()).hasMatch(),
                     qPrintable(port.value("port").toString()));
            // The number has to agree with the name: COM32 without its first three letters is 32.
            QCOMPARE(port.value("number").toInt(), port.value("port").toString().mid(3).toInt());
            got << port.value("port").toString() + ' ' + QFileInfo(port.value("entry").toString()).fileName();
        }
        QCOMPARE(got, listed);
    }

    // A fleet larger than the open-file limit: 1,600 ports under a limit of
    // 1,024 files, each attempted, the whole run ending with its document.
    // Most entries lead to /dev/null, a character device that is no line (its
    // open fails at once: it is no terminal); two are devices that answer.
    void manyPortsWithinTheOpenFileLimit_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("info") << QStringList{"info"};
        // The file name stands for a policy file that the slot writes and puts in its place.
        // Without a backup the two good devices need no backup files.
        QTest::newRow("write") << QStringList{"write", "policy.xrl", "--no-backup"};
    }
    void manyPortsWithinTheOpenFileLimit()
    {
        QFETCH(QStringList, command);
        constexpr int kDeadEntries = 1600;
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        QVERIFY2(!prlimit.isEmpty(), "prlimit (util-linux) is missing");
        // The entries are COM1 to COM1600, more than the 1,024 files the process may have open.
        // Keeping a descriptor for each port would therefore run out partway.
        for (int n = 1; n <= kDeadEntries; ++n) {
            const QString entry = QDir(portsDir()).filePath(QStringLiteral("COM%1").arg(n));
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), entry));
        }
        // The real devices get 1601 and 1602, behind the dead entries, so the number alone tells
        // which ports have to answer.
        QVERIFY(startSim(kDeadEntries + 1) && startSim(kDeadEntries + 2));
        if (command.contains("policy.xrl"))
            command.replace(command.indexOf("policy.xrl"), policyFile("policy.xrl", policyA()));

        // prlimit sets the soft and the hard limit and then becomes the program after "--", so the
        // limit holds for xrlctl and not for this test. The hard limit keeps the tool from raising
        // it again.
        const Run run = runProgram(prlimit, QStringList{"--nofile=1024:1024", "--", QStringLiteral(XRLCTL)} +
                                                command + QStringList{"--all", "--json"});
        // With 1,600 ports that cannot answer the run as a whole fails, which is 1. The output is
        // cut to 4,000 characters, as it holds a result for each port.
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe().left(4000)));
        QVERIFY2(!run.err.contains("Too many open files"), run.err.left(2000).constData());
        QJsonParseError error{};
        const QJsonObject document = QJsonDocument::fromJson(run.out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonArray ports = document.value("ports").toArray();
        // 1,600 dead entries and two devices make 1,602 results; a port that was given up without
        // a word would be missing here.
        QCOMPARE(ports.size(), kDeadEntries + 2);
        QSet<QString> seen;
        for (const QJsonValue& value : ports) {
            const QJsonObject port = value.toObject();
            seen << port.value("port").toString();
            const bool answers = port.value("number").toInt() > kDeadEntries;
            QVERIFY2(port.value("ok").toBool() == answers, qPrintable(port.value("port").toString()));
            // A port that failed has to say why; an empty error text counts as a failure of the
            // test.
            QVERIFY2(answers || !port.value("error").toString().isEmpty(),
                     qPrintable(port.value("port").toString()));
        }
        // The set drops repeated names, so an equal count shows that each port appears once and
        // none stands in for another.
        QCOMPARE(seen.size(), kDeadEntries + 2);
    }

    // Entries that open but are no serial line (links to /dev/null and
    // /dev/zero) fail at once with what they are, beside a simulator that is
    // read; under a small open-file limit the pool keeps its minimum of ports
    // at once (said by -v) and every port still gets its answer.
    void entriesThatAreNoSerialLineFailWithTheirReason_data()
    {
        QTest::addColumn<int>("openFiles"); // the child's RLIMIT_NOFILE
        QTest::addColumn<int>("atOnce");    // ports worked on at once, as -v says
        // Nine ports are fewer than the limit of 1,024 files allows, so all nine run at once. With
        // 40 or 24 files the number falls to 4 and does not drop further between the two.
        QTest::newRow("usual limit of 1024 files") << 1024 << 9;
        QTest::newRow("limit of 40 files") << 40 << 4;
        QTest::newRow("limit of 24 files") << 24 << 4;
    }
    void entriesThatAreNoSerialLineFailWithTheirReason()
    {
        QFETCH(int, openFiles);
        QFETCH(int, atOnce);
        // COM1-COM4 and COM6-COM9 are not lines; COM5 is the simulated switch.
        QMap<int, QString> dead;
        // Odd numbers lead to /dev/null and even ones to /dev/zero, two ways to be no line:
        // reading the first ends at once, reading the second never does. A tool that tried to talk
        // to /dev/zero would get endless bytes instead of an answer.
        for (int n : {1, 2, 3, 4, 6, 7, 8, 9})
            dead.insert(n, n % 2 ? QStringLiteral("/dev/null") : QStringLiteral("/dev/zero"));
        QVERIFY(QDir().mkpath(portsDir()));
        for (auto it = dead.cbegin(); it != dead.cend(); ++it)
            QVERIFY(
                QFile::link(it.value(), QDir(portsDir()).filePath(QStringLiteral("COM%1").arg(it.key()))));
        SimDevice* sim = startSim(5);
        QVERIFY(sim);

        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        QVERIFY2(!prlimit.isEmpty(), "prlimit (util-linux) is missing");
        // Both %1 in "--nofile=%1:%1" are filled by the one arg() call, so soft and hard limit are
        // equal.
        const Run run = runProgram(prlimit, {QStringLiteral("--nofile=%1:%1").arg(openFiles), "--",
                                             QStringLiteral(XRLCTL), "info", "--all", "--json", "-v"});
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        // Multiline matching lets ^ and $ stand for the ends of a line, because -v also writes
        // trace lines to stderr.
        QVERIFY2(
            QRegularExpression(QStringLiteral("^ports: 9, worked on at once: %1 \\(open-file limit: %2\\)$")
                                   .arg(atOnce)
                                   .arg(openFiles),
                               QRegularExpression::MultilineOption)
                .match(QString::fromUtf8(run.err))
                .hasMatch(),
            qPrintable(run.describe()));
        QVERIFY2(!run.err.contains("Too many open files"), qPrintable(run.describe()));

        const QJsonArray ports = run.json().value("ports").toArray();
        QCOMPARE(ports.size(), 9);
        for (const QJsonValue& value : ports) {
            const QJsonObject port = value.toObject();
            const int number = port.value("number").toInt();
            // The simulator is the one port that must succeed among failing ones, with its four
            // channels read.
            if (number == 5) {
                QVERIFY2(port.value("ok").toBool() && port.value("channelCount").toInt() == 4,
                         qPrintable(run.describe()));
                continue;
            }
            QVERIFY2(dead.contains(number), qPrintable(run.describe()));
            QCOMPARE(port.value("ok").toBool(), false);
            QCOMPARE(port.value("error").toString(),
                     QStringLiteral(
                         "Failed to obtain hardware configuration. Error: COM%1 is not a serial line (%2 is "
                         "a character device of another kind)")
                         .arg(number)
                         .arg(dead.value(number)));
        }
        // The simulator was asked; the other entries never got a byte (no trace line of theirs).
        QVERIFY2(sim->errorOutput().contains(QStringLiteral("rx")), qPrintable(sim->errorOutput()));
        // With -v an exchange would show as "COM1: get-..." on stderr. Its absence for each dead
        // entry shows that none of them was sent a request.
        for (auto it = dead.cbegin(); it != dead.cend(); ++it)
            QVERIFY2(!run.err.contains(QStringLiteral("COM%1: get-").arg(it.key()).toUtf8()),
                     qPrintable(run.describe()));
    }

    void auditFilters_data()
    {
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("ports");

        QTest::newRow("all") << QStringList{} << 0 << QStringList{"COM5", "COM6"};
        QTest::newRow("one-port") << QStringList{"--port", "6"} << 0 << QStringList{"COM6"};
        // The dates are taken from today when the rows are built. Entries made moments later lie
        // after yesterday's date and before tomorrow's, which selects both or none.
        QTest::newRow("since-yesterday")
            << QStringList{"--since", QDate::currentDate().addDays(-1).toString(Qt::ISODate)} << 0
            << QStringList{"COM5", "COM6"};
        QTest::newRow("since-tomorrow")
            << QStringList{"--since", QDate::currentDate().addDays(1).toString(Qt::ISODate)} << 0
            << QStringList{};
        // A date that cannot be read is an error of the command line, not an empty result: the
        // exit code is 2, and no entries are listed.
        QTest::newRow("since-not-a-date") << QStringList{"--since", "last week"} << 2 << QStringList{};
    }

    void auditFilters()
    {
        QFETCH(QStringList, filter);
        QFETCH(int, exitCode);
        QFETCH(QStringList, ports);

        // COM6 has eight channels and the policy is for four. One command thus gives one verified
        // and one refused entry, and the port filter has something to choose from.
        QVERIFY(startSim(5) && startSim(6, 8));
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        // COM5 takes it, COM6 (eight channels) refuses it: both are in the trail.
        const Run write = xrlctl({"write", file, "--port", "5,6", "--no-backup"});
        // One of the two ports failed, so the run ends with 1. A 0 would mean that the trail does
        // not hold the two outcomes the rows expect.
        QCOMPARE(write.exitCode, 1);

        const Run run = xrlctl(QStringList{"audit", "--json"} + filter);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QStringList seen;
        const QJsonArray entries = run.json().value("entries").toArray();
        for (const QJsonValue& value : entries) {
            const QJsonObject e = value.toObject();
            seen << e.value("port").toString();
            QCOMPARE(e.value("tool").toString(), QStringLiteral("xrlctl"));
            QCOMPARE(e.value("action").toString(), QStringLiteral("write"));
            // A write refused for its channel count never reached the device, yet it is in the
            // trail with its own outcome.
            QCOMPARE(e.value("outcome").toString(), e.value("port").toString() == QLatin1String("COM5")
                                                        ? QStringLiteral("verified")
                                                        : QStringLiteral("refused"));
            QCOMPARE(e.value("backupPath").toString(), QString());
        }
        // The ports are compared without regard to order, as both were written at the same time.
        seen.sort();
        QCOMPARE(seen, ports);
    }

    // ---------------------------------------------------------------- validate and help

    void validateGivesTheRefusalsOfOpenAndProcess()
    {
        const QString good = policyFile(QStringLiteral("good.xrl"), policyA());
        const QString bad = path(QStringLiteral("bad.xrl"));
        // Five is not a channel count the format knows, so the document is sound JSON but no valid
        // policy.
        QVERIFY(writeBytes(bad, "{\"channelCount\":5}"));
        const Run run = xrlctl({"validate", good, bad, "--json"});
        // One bad file among good ones makes the whole run end with 1, while each file still gets
        // its own result in the order given.
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        const QJsonArray files = run.json().value("files").toArray();
        QCOMPARE(files.size(), 2);
        QCOMPARE(files.at(0).toObject().value("ok").toBool(), true);
        QCOMPARE(files.at(0).toObject().value("whiteListRules").toInt(), 1);
        QCOMPARE(files.at(1).toObject().value("ok").toBool(), false);
        // The message holds the path as it was given, since this one has no characters that need
        // escaping.
        QVERIFY(files.at(1).toObject().value("error").toString().startsWith(
            QStringLiteral("File %1 failed to open: ").arg(bad)));

        const Run onlyGood = xrlctl({"validate", good});
        QCOMPARE(onlyGood.exitCode, 0);
        QCOMPARE(onlyGood.out, QStringLiteral("%1: valid, 4 channels, 1 white-list and 1 black-list rules\n")
                                   .arg(good)
                                   .toUtf8());
    }

    // A file name is the user's (or an attacker's) own text: shown, it can
    // neither forge a line of output nor drive the terminal; JSON keeps it.
    void aFileNameForgesNoLine_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE is the file's path
        QTest::addColumn<QByteArray>("content"); // empty: the file does not exist
        QTest::addColumn<int>("exitCode");
        const QByteArray good = policy::toJson(policyA());
        QTest::newRow("validate-valid") << QStringList{"validate", "FILE"} << good << 0;
        QTest::newRow("validate-refused") << QStringList{"validate", "FILE"} << QByteArray("{\"channelCount\":5}") << 1;
        QTest::newRow("validate-missing") << QStringList{"validate", "FILE"} << QByteArray() << 1;
        QTest::newRow("show-valid") << QStringList{"show", "FILE"} << good << 0;
        QTest::newRow("show-missing") << QStringList{"show", "FILE"} << QByteArray() << 1;
        QTest::newRow("explain-valid")
            << QStringList{"explain", "FILE", "--device", "03:01:01:046d:c31c:0100"} << good << 0;
        // The missing file ends the command before the port matters; no device is started in this
        // test.
        QTest::newRow("write-missing") << QStringList{"write", "FILE", "--port", "COM9"} << QByteArray() << 1;
    }

    void aFileNameForgesNoLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        // The name carries two line breaks and an escape sequence. Printed raw, its middle part
        // would stand on a line of its own and read like the report of a successful write to COM6.
        const QString file = path(QStringLiteral("office\nCOM6: written and verified\n\x1b[2J.xrl"));
        QFile::remove(file);
        if (!content.isEmpty())
            QVERIFY(writeBytes(file, content));
        // Replaces the whole argument. The path holds real control characters, which reach the
        // program unchanged, as no shell is involved.
        args.replaceInStrings(QRegularExpression("^FILE$"), file);
        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QByteArray shown = policy::displayPath(file).toUtf8();
        QVERIFY2(shown.contains("office\\nCOM6: written and verified\\n\\x1b[2J.xrl"), shown.constData());
        QVERIFY2((run.out + run.err).contains(shown), qPrintable(run.describe()));
        // The extra line break keeps the last line of stdout and the first of stderr from running
        // together, which could hide a line that begins with COM6.
        for (const QByteArray& line : (run.out + '\n' + run.err).split('\n'))
            QVERIFY2(!line.startsWith("COM6") && !line.contains('\x1b'), qPrintable(run.describe()));

        // JSON keeps the name as it is.
        if (args.first() == QLatin1String("validate")) {
            const Run json = xrlctl(args + QStringList{"--json"});
            // JSON escapes control characters by itself, so after parsing the name must equal the
            // real one, and a script can open the file with it.
            QCOMPARE(json.json().value("files").toArray().first().toObject().value("file").toString(), file);
        }
    }

    void helpOfEveryCommand_data()
    {
        QTest::addColumn<QString>("command");
        for (const char* command : {"ports", "info", "read", "write", "diff", "validate", "restore", "audit"})
            QTest::newRow(command) << command;
    }

    void helpOfEveryCommand()
    {
        QFETCH(QString, command);
        const Run run = xrlctl({command, "--help"});
        QCOMPARE(run.exitCode, 0);
        // The help goes to stdout and begins with the command's own usage line, so the general
        // help would not pass for it.
        QVERIFY2(run.out.startsWith(QStringLiteral("Usage: xrlctl %1").arg(command).toUtf8()),
                 qPrintable(run.describe()));
        QVERIFY(run.err.isEmpty());
    }

    // ---------------------------------------------------------------- what the device will hold

    // Each value goes through validate, write, read and diff: what the image
    // cannot carry is refused before any device is touched; FF is the
    // device's "any", said by a warning, and guarded as such.
    void valuesThroughValidateWriteReadDiff_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("problem"); // empty: valid
        QTest::addColumn<QString>("held");    // what the device gives back for the field

        // The device has no separate code for "any" in this field, so ff written to it comes back
        // as "*".
        QTest::newRow("class-ff") << 0 << "ff" << QString() << "*";
        QTest::newRow("class-1ff") << 0 << "1ff" << "does not fit in 2 hexadecimal digits" << QString();
        QTest::newRow("class-minus-one") << 0 << "-1" << "is negative" << QString();
        QTest::newRow("vendor-12345") << 3 << "12345" << "does not fit in 4 hexadecimal digits" << QString();
        QTest::newRow("product-1ffff") << 4 << "1ffff" << "does not fit in 4 hexadecimal digits" << QString();
        // 33 characters of one byte each, one above the 32 a serial number may have.
        QTest::newRow("serial-33-bytes") << 6 << QString(33, QLatin1Char('S'))
                                         << "is 33 bytes long; a serial number holds at most 32" << QString();
        // Letter case carries no meaning in a hexadecimal field. The device's value comes back in
        // lower case, and the diff at the end must not report that as a change.
        QTest::newRow("vendor-046D") << 3 << "046D" << QString() << "046d";
    }

    void valuesThroughValidateWriteReadDiff()
    {
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, problem);
        QFETCH(QString, held);
        // A black-list rule with the value, and a white list that admits everything else.
        policy::Policy p;
        p.channelCount = 4;
        // Admits any device on all channels, so the value under test in the black list is the only
        // thing in the policy that can cause a problem or a warning.
        p.whiteList << rule({"*", "*", "*", "*", "*", "*", "*"}, {true, true, true, true});
        QStringList fields{"*", "*", "*", "*", "*", "*", "*"};
        fields[column] = text;
        p.blackList << rule(fields);
        const QString file = policyFile(QStringLiteral("value.xrl"), p);
        SimDevice* sim = startSim(5);
        QVERIFY(sim);

        const Run validate = xrlctl({"validate", file});
        // Both commands run before either is judged: they have to give the same verdict, with the
        // same sentence, on the same file.
        const Run write = xrlctl({"write", file, "--port", "5", "--force"});
        if (!problem.isEmpty()) {
            // Puts together the message the user sees from the rule's place, the name of the
            // field, the value as typed and the reason in the row.
            const QString why = QStringLiteral("Black-list rule 1, %1 \"%2\": %3")
                                    .arg(policy::fieldName(column), text, problem);
            QVERIFY2(validate.exitCode == 1 && validate.err.contains(why.toUtf8()), qPrintable(validate.describe()));
            QVERIFY2(write.exitCode == 1 && write.err.contains(why.toUtf8()), qPrintable(write.describe()));
            // The refusal comes before the device is touched and before the trail is written: the
            // memory is still erased and there is no entry.
            QCOMPARE(sim->policyBlock(), erased());
            QVERIFY(audit::readAll(auditFile()).isEmpty());
            return;
        }
        QVERIFY2(validate.exitCode == 0, qPrintable(validate.describe()));
        // The warning has to appear for ff and must not appear for the other valid value, so both
        // directions are checked in one comparison.
        QCOMPARE(validate.err.contains("means any"), text.compare("ff", Qt::CaseInsensitive) == 0);
        QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        const Run read = xrlctl({"read", "--port", "5", "-o", path(QStringLiteral("back.xrl"))});
        QVERIFY2(read.exitCode == 0, qPrintable(read.describe()));
        policy::Policy back;
        QString reason;
        QVERIFY2(policy::readFile(path(QStringLiteral("back.xrl")), back, reason), qPrintable(reason));
        // value() gives an empty rule or text when the list is shorter than expected, so a lost
        // rule fails the comparison instead of reading past the end.
        QCOMPARE(back.blackList.value(0).fields.value(column), held);
        // The file still says ff or 046D while the device gives "*" or 046d. Exit code 0 shows
        // that the comparison goes by meaning and not by spelling.
        const Run diff = xrlctl({"diff", file, "--port", "5"});
        QVERIFY2(diff.exitCode == 0, qPrintable(diff.describe()));
    }

    // The guard sees a black-list class FF as the device does: it blocks every
    // device, the keyboard too; write and restore refuse it alike, --check
    // predicts the refusal, --force writes.
    void guardOnEveryWritingPath_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE stands for the file, BACKUP for its raw image
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("written");
        QTest::newRow("write") << QStringList{"write", "FILE"} << 1 << false;
        // With --check the exit code is 1 and not the 3 of "would change", because the write it
        // stands for would be refused.
        QTest::newRow("write-check") << QStringList{"write", "FILE", "--check"} << 1 << false;
        QTest::newRow("write-if-changed") << QStringList{"write", "FILE", "--if-changed"} << 1 << false;
        QTest::newRow("restore-policy-file") << QStringList{"restore", "FILE"} << 1 << false;
        QTest::newRow("restore-raw-image") << QStringList{"restore", "BACKUP"} << 1 << false;
        QTest::newRow("restore-forced") << QStringList{"restore", "BACKUP", "--force"} << 0 << true;
        QTest::newRow("write-forced") << QStringList{"write", "FILE", "--force"} << 0 << true;
    }

    void guardOnEveryWritingPath()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(bool, written);
        policy::Policy p;
        p.channelCount = 4;
        p.whiteList << rule({"*", "*", "*", "*", "*", "*", "*"}, {true, true, true, true});
        // Read as text, the rule names class ff alone and leaves the keyboard of class 03
        // untouched. In the device ff means any class, so it matches the keyboard as well, and the
        // white list that admits everything does not help.
        p.blackList << rule({"ff", "*", "*", "*", "*", "*", "*"}); // "no vendor-specific devices", as read
        const QString file = policyFile(QStringLiteral("ff.xrl"), p);
        const QString image = path(QStringLiteral("ff.bin"));
        // The raw image holds the rule as the device would store it, so the guard has to work from
        // the bytes too, without the text of a policy file.
        QVERIFY(writeBytes(image, imageOf(p)));
        SimDevice* sim = startSim(5, 4, QByteArray(), {"--peripheral 03:01:01:046d:c31c:4910:KB1"});
        QVERIFY(sim);

        // FILE and BACKUP are replaced wherever they occur. Neither word contains the other, so
        // the order of the two steps does not matter.
        args.replaceInStrings(QStringLiteral("FILE"), file);
        args.replaceInStrings(QStringLiteral("BACKUP"), image);
        const Run run = xrlctl(args + QStringList{"--port", "5"});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QCOMPARE(sim->policyBlock(), written ? imageOf(p) : erased());
        if (!written)
            QVERIFY2(run.err.contains("would no longer be admitted: it matches black-list rule 1"),
                     qPrintable(run.describe()));
    }

    // The trail must take the write's entry before the device is touched.
    void writeRefusedWhenTheTrailCannotTakeAnEntry_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("symbolic-link") << "link";
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
    }

    void writeRefusedWhenTheTrailCannotTakeAnEntry()
    {
        QFETCH(QString, kind);
        // The trail's folder does not exist before the tool's first write, so it is made here to
        // hold the obstacle.
        QVERIFY(QDir().mkpath(QFileInfo(auditFile()).absolutePath()));
        // The link's target does not exist. An append that followed the link would create it,
        // which the last check of the slot looks for.
        if (kind == "link")
            QVERIFY(QFile::link(path(QStringLiteral("elsewhere.jsonl")), auditFile()));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(auditFile()).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(auditFile()));
        SimDevice* sim = startSim(5);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());

        const Run refused = xrlctl({"write", file, "--port", "5"});
        QVERIFY2(refused.exitCode == 1, qPrintable(refused.describe()));
        QVERIFY2(refused.err.contains("The audit trail cannot take an entry"), qPrintable(refused.describe()));
        // "refused" and not "failed": the write was never begun, and the memory checked next is
        // still erased.
        QCOMPARE(QString::fromUtf8(refused.out.trimmed()), QStringLiteral("COM5: refused"));
        QCOMPARE(sim->policyBlock(), erased());
        // Asked for, a write without an entry goes ahead, and says so.
        const Run allowed = xrlctl({"write", file, "--port", "5", "--no-audit"});
        QVERIFY2(allowed.exitCode == 0, qPrintable(allowed.describe()));
        QVERIFY2(allowed.err.contains("not recorded in the audit trail (--no-audit)"), qPrintable(allowed.describe()));
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));
        // Still absent after the write with --no-audit as well, so that option skips the trail and
        // does not follow the link after all.
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("elsewhere.jsonl"))));
    }

    // A signal during a write: the half in flight is finished, the write stops
    // there and says so in the trail; SIGKILL leaves the started entry, which
    // the audit command shows as a write whose outcome is unknown.
    void signalsDuringAWrite_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode"); // -1: killed
        // A program ended by request reports 128 plus the signal's number, as a shell would: 128 +
        // 15 = 143, and 128 + 2 = 130 for SIGINT below.
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
        // SIGKILL cannot be caught, so there is no exit code and no outcome in the trail; -1 marks
        // the row for the branch that checks this case.
        QTest::newRow("SIGKILL") << int(SIGKILL) << -1;
    }

    void signalsDuringAWrite()
    {
        QFETCH(int, signal);
        QFETCH(int, exitCode);
        // Each half takes 850 ms to be acknowledged (within the read limit of a
        // second): the signal comes as soon as the device has the first.
        SimDevice* sim = startSim(5, 4, QByteArray(), {"--delay set-data=850"});
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(XRLCTL), {"write", file, "--port", "5", "--no-backup"});
        QVERIFY(process.waitForStarted());
        // The device logs a half when it arrives, before it acknowledges it.
        QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), 30000);
        // The entry that announces the write is in the file before the device gets its first half.
        // This order is what lets the trail tell of a write that was cut off.
        QVERIFY(readBytes(auditFile()).contains("\"started\""));
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(30000));
        if (exitCode < 0) {
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            // The audit command finds the started entry without an outcome and advises reading the
            // device, as nothing else can tell what it holds.
            const Run audit = xrlctl({"audit"});
            QVERIFY2(audit.out.contains("outcome unknown: read the device"), qPrintable(audit.describe()));
            return;
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY(process.readAllStandardOutput().contains("COM5: interrupted"));
        // The first half is the new policy's and the second still erased. The half in flight was
        // therefore completed and the next one not begun.
        QCOMPARE(sim->policyBlock().left(kPolicyImageChunkSize), imageOf(policyA()).left(kPolicyImageChunkSize));
        QCOMPARE(sim->policyBlock().mid(kPolicyImageChunkSize), erased().mid(kPolicyImageChunkSize));
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        // A write leaves two lines in the trail, the start and the outcome, and readAll gives them
        // as one entry. The outcome has replaced "started" here.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().outcome, QStringLiteral("interrupted"));
        QVERIFY2(entries.first().reason.contains("first half"), qPrintable(entries.first().reason));
    }

    // Each signal at each moment of a write: during the inspection nothing is
    // written or recorded; between the halves the half in flight is finished
    // and the write recorded as interrupted; once the device has both halves a
    // signal only ends the wait for the trail's lock (another writer holds it):
    // the write is done, its outcome is not in the trail, and xrlctl says so.
    void everySignalEndsAWriteHonestly_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("moment");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("held");      // "old", "first-half" or "new"
        QTest::addColumn<QString>("line");      // the start of the port's line on stdout
        QTest::addColumn<QString>("lastEntry"); // the trail's last write's outcome; empty: none recorded
        QTest::addColumn<bool>("twice");        // the signal comes twice at once

        // The three signals that are caught. Names and numbers stand together so that the loop can
        // build the row's name and its exit code from one place.
        const struct
        {
            const char* name;
            int number;
        } caught[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
        for (const auto& c : caught) {
            // Expects 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP. Nothing was sent yet, so
            // the old content stays and the trail has no entry.
            QTest::addRow("%s-during-the-inspection", c.name)
                << c.number << "inspection" << 128 + c.number << "old"
                << "COM5: interrupted" << QString() << false;
            QTest::addRow("%s-between-the-halves", c.name)
                << c.number << "between-halves" << 128 + c.number << "first-half"
                << "COM5: interrupted"
                << "interrupted" << false;
            // The exit code is 5 and does not depend on the signal: the write was completed, and
            // what has to be reported is the outcome that is not in the trail. Its last word there
            // stays "started".
            QTest::addRow("%s-while-the-outcome-waits-for-the-trail", c.name)
                << c.number << "outcome-wait" << 5 << "new"
                << "COM5: written and verified; its outcome is not in the audit trail: "
                   "interrupted while waiting for the lock of "
                << "started" << false;
        }
        // A dropped session's hangup comes from the terminal and from the shell:
        // the second one ends nothing sooner.
        QTest::newRow("SIGHUP-twice-between-the-halves")
            << int(SIGHUP) << "between-halves" << 128 + SIGHUP << "first-half"
            << "COM5: interrupted"
            << "interrupted" << true;
    }

    void everySignalEndsAWriteHonestly()
    {
        QFETCH(int, signal);
        QFETCH(QString, moment);
        QFETCH(int, exitCode);
        QFETCH(QString, held);
        QFETCH(QString, line);
        QFETCH(QString, lastEntry);
        QFETCH(bool, twice);

        // The delays are the window the signal lands in; what the test waits
        // for is the device's own trace (and the trail's file).
        QStringList faults{"--delay get-data=300"};
        // Where the signal falls decides which request is slowed. 850 ms leaves time between the
        // two halves. In the last case both kinds are delayed, so that the lock can be taken
        // during the halves and the signal sent during the read-back.
        if (moment == "between-halves")
            faults = QStringList{"--delay set-data=850"};
        else if (moment == "outcome-wait")
            faults = QStringList{"--delay set-data=400", "--delay get-data=100"};
        SimDevice* sim = startSim(5, 4, QByteArray(), faults);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        // The inspection reads what the device holds for the backup.
        QStringList args{"write", file, "--port", "5"};
        // Without a backup the other two moments come sooner. During the inspection the backup is
        // kept, as its reads make up most of that phase.
        if (moment != "inspection")
            args << "--no-backup";
        QProcess process;
        startXrlctl(process, args);
        QVERIFY(process.waitForStarted());
        std::unique_ptr<TrailLock> lock;
        if (moment == "inspection") {
            QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("rx GET_DATA")), 30000);
        } else if (moment == "between-halves") {
            QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), 30000);
        } else {
            // Another writer takes the lock once the write has begun...
            QTRY_VERIFY_WITH_TIMEOUT(readBytes(auditFile()).contains("\"started\""), 30000);
            // xrlctl takes the trail's lock for one line at a time, so it is free between the
            // started entry and the outcome. The test takes it in that gap, and the outcome then
            // has to wait.
            lock = std::make_unique<TrailLock>(auditFile());
            QVERIFY(lock->holds());
            // ... and the signal comes once both halves are in the device.
            QTRY_VERIFY_WITH_TIMEOUT(readBackBegan(sim->errorOutput()), 30000);
        }
        // kill() gives 0 only if the process still exists, so this also shows that the signal was
        // not sent too late.
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        if (twice) {
            // Two signals sent at once would be one: the second follows the first's taking.
            QTRY_VERIFY_WITH_TIMEOUT(!signalPending(process.processId(), signal), 30000);
            // Pending signals of one kind are not counted, so the wait above makes sure that the
            // program really gets two.
            QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        }
        QVERIFY(process.waitForFinished(30000));
        // Released only after the program has ended. Given up earlier, the lock would let xrlctl
        // record its outcome and end with 0.
        lock.reset();
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        const QString describe = QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
                                     .arg(process.exitCode())
                                     .arg(QString::fromUtf8(out), QString::fromUtf8(err));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit, qPrintable(describe));
        QVERIFY2(process.exitCode() == exitCode, qPrintable(describe));
        QVERIFY2(out.startsWith(line.toUtf8()), qPrintable(describe));

        const QByteArray block = sim->policyBlock();
        const QByteArray written = imageOf(policyA());
        // "old" is the erased memory the device started with. The remaining value, "first-half",
        // is the new policy up to the middle and erased bytes behind it.
        if (held == "old")
            QCOMPARE(block, erased());
        else if (held == "new")
            QCOMPARE(block, written);
        else
            QCOMPARE(block, written.left(kPolicyImageChunkSize) + erased().mid(kPolicyImageChunkSize));

        const QList<audit::Entry> entries = audit::readAll(auditFile());
        // No entry at all is expected after a signal during the inspection: a write that was not
        // begun is not recorded, not even as interrupted.
        if (lastEntry.isEmpty()) {
            QCOMPARE(entries.size(), 0);
        } else {
            QCOMPARE(entries.size(), 1);
            QCOMPARE(entries.last().outcome, lastEntry);
        }
    }

    // A closed output (xrlctl -v write ... 2>&1 | head -n 1) is nothing more to
    // print, never a reason to stop: the write completes and is recorded.
    void aClosedOutputDoesNotStopAWrite()
    {
        SimDevice* sim = startSim(5);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        QString reason;
        // Makes sure the trail can be written and is there, since TrailLock opens an existing file
        // and does not create one.
        QVERIFY2(audit::canAppend(reason, auditFile()), qPrintable(reason));
        // Held until the output is closed: the write waits for it before its
        // first half, so every half and its trace come after the close.
        auto lock = std::make_unique<TrailLock>(auditFile());
        QVERIFY(lock->holds());

        // stdout and stderr on one pipe whose reading end this test closes
        // (QProcess only stops reading a channel it is told to close).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        // Owns the text behind the two pointer lists. It is filled before any pointer is taken,
        // because the pointers must stay valid up to execve.
        std::vector<QByteArray> storage;
        for (const QString& text :
             QStringList{QStringLiteral(XRLCTL), "-v", "write", file, "--port", "5", "--no-backup"})
            storage.push_back(QFile::encodeName(text));
        // Marks where the arguments end and the environment begins in the common storage.
        const size_t argc = storage.size();
        for (const QString& text : env.toStringList())
            storage.push_back(text.toLocal8Bit());
        std::vector<char*> argv;
        std::vector<char*> envp;
        // Everything up to argc goes to the arguments and the rest to the environment. Both lists
        // then get the null pointer with which execve expects them to end.
        for (size_t i = 0; i < storage.size(); ++i)
            (i < argc ? argv : envp).push_back(storage[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        int channel[2];
        // With O_CLOEXEC neither end of the pipe survives the exec in the child. Were the reading
        // end inherited, the pipe would still have a reader after the test closes its own, and the
        // program's writes would not fail.
        QCOMPARE(::pipe2(channel, O_CLOEXEC), 0);
        // Arguments and environment are ready by now, so the child only has to make a few system
        // calls before the exec. That matters in a process that may have other threads.
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        // The copies made by dup2 do not carry O_CLOEXEC and so stay open in the program as stdout
        // and stderr. If the exec fails, _exit ends the child at once without running the test's
        // own cleanup a second time.
        if (pid == 0) {
            // As a shell starts it: Qt ignores SIGPIPE in this test's process.
            ::signal(SIGPIPE, SIG_DFL);
            ::dup2(channel[1], STDOUT_FILENO);
            ::dup2(channel[1], STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(channel[1]);
        QByteArray first;
        char c = 0;
        // Reads byte by byte up to the first line break, like a reader that wants one line and
        // then leaves. If the program ends early, read gives 0 and the loop stops with what there
        // is.
        while (!first.endsWith('\n') && ::read(channel[0], &c, 1) == 1)
            first.append(c);
        ::close(channel[0]);
        // -v's first line: the pool, said before the first exchange.
        QVERIFY2(first.startsWith("ports: 1, worked on at once: 1"), first.constData());
        // Shows that the order is as intended: the output is closed and the device has not seen a
        // half yet, since the lock holds the write back.
        QVERIFY(!sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")));
        // From here on the write goes ahead, and each line it tries to print meets the closed
        // pipe.
        lock.reset();
        int status = 0;
        // Reaped once: the macro asks again after its loop.
        bool ended = false;
        QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(pid, &status, WNOHANG) == pid), 60000);
        // An end by SIGPIPE would show here, with the signal's number in the message.
        QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        // The outcome is recorded although the lines about it could not be printed.
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().outcome, QStringLiteral("verified"));
    }

    // Another program holds the trail's lock past the bound after the halves:
    // the write is done and says so, and that its outcome is not recorded.
    void outcomeTheTrailDidNotTakeEndsWithItsOwnCode_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }

    void outcomeTheTrailDidNotTakeEndsWithItsOwnCode()
    {
        QFETCH(bool, json);
        // The window in which the lock is taken: the halves and the read-back.
        SimDevice* sim = startSim(5, 4, QByteArray(), {"--delay set-data=400", "--delay get-data=100"});
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        QStringList args{"write", file, "--port", "5", "--no-backup"};
        if (json)
            args << "--json";
        QProcess process;
        startXrlctl(process, args);
        QVERIFY(process.waitForStarted());
        // The lock is taken after the started entry. Taken before it, the write would not have
        // begun at all, and the device would be left as it was.
        QTRY_VERIFY_WITH_TIMEOUT(readBytes(auditFile()).contains("\"started\""), 30000);
        TrailLock lock(auditFile());
        QVERIFY(lock.holds());
        // The tool gives up on the lock after 10 seconds, so a minute is ample. The test keeps the
        // lock the whole time, as it is released only when the slot ends.
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        const QString describe = QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
                                     .arg(process.exitCode())
                                     .arg(QString::fromUtf8(out), QString::fromUtf8(err));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 5,
                 qPrintable(describe));
        // The reason names the file and the time waited. The same text is expected in the line on
        // stdout, in "auditError" and on stderr, so it is built once.
        const QString held =
            QStringLiteral("another program has held the lock of %1 for 10 s").arg(auditFile());
        if (json) {
            const QJsonObject document = QJsonDocument::fromJson(out).object();
            QCOMPARE(document.value("exitCode").toInt(), 5);
            const QJsonObject port = portResult(document, QStringLiteral("COM5"));
            // The status stays "written", as the device does hold the policy; only "auditError"
            // and the exit code tell of the missing record.
            QCOMPARE(port.value("status").toString(), QStringLiteral("written"));
            QCOMPARE(port.value("auditError").toString(), held);
        } else {
            QCOMPARE(QString::fromUtf8(out.trimmed()),
                     QStringLiteral("COM5: written and verified; its outcome is not in the audit trail: ") +
                         held);
        }
        QVERIFY2(err.contains(held.toUtf8()), qPrintable(describe));
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        QCOMPARE(entries.size(), 1);
        // What a reader of the trail sees later: a write that was begun, without an outcome,
        // although it succeeded.
        QCOMPARE(entries.first().outcome, QStringLiteral("started"));
    }

    // A disk that takes the started entry and only part of the outcome's (a
    // file-size limit past which write() fails with EFBIG stands in for it):
    // the torn part is cut off, the write ends with 5 and says why, and the
    // next write's entries follow on lines of their own.
    void aFullDiskLosesTheOutcomeNotTheTrail_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }

    void aFullDiskLosesTheOutcomeNotTheTrail()
    {
        QFETCH(bool, json);
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        QVERIFY2(!prlimit.isEmpty(), "prlimit (util-linux) is missing");
        SimDevice* sim = startSim(5);
        QVERIFY(sim);
        const QString fileA = policyFile(QStringLiteral("a.xrl"), policyA());
        const QString fileB = policyFile(QStringLiteral("b.xrl"), policyB());
        // A write with room; its lines are as long as the next write's.
        const Run first = xrlctl({"write", fileA, "--port", "5", "--no-backup"});
        QVERIFY2(first.exitCode == 0, qPrintable(first.describe()));
        const QByteArray before = readBytes(auditFile());
        const QList<QByteArray> lines = trailLines(before);
        // Two lines for one write: the started entry first and the outcome second. Their lengths
        // serve as the measure for the write that follows.
        QCOMPARE(lines.size(), 2);
        // Room for the started entry and half of the outcome's.
        const qint64 limit = before.size() + lines.at(0).size() + 1 + lines.at(1).size() / 2;

        // With lines of 300 and 400 bytes, for example, the trail has 702 with its line breaks.
        // The limit is then 702 + 301 + 200 = 1203, so the started entry fits with its break and
        // the outcome is cut off in its middle. The limit holds for any file the program writes,
        // which is one more reason for --no-backup here.
        QStringList args{QStringLiteral("--fsize=%1").arg(limit),
                         "--",
                         QStringLiteral(XRLCTL),
                         "write",
                         fileB,
                         "--port",
                         "5",
                         "--no-backup"};
        if (json)
            args << "--json";
        const Run run = runProgram(prlimit, args);
        QVERIFY2(run.exitCode == 5, qPrintable(run.describe()));
        // The expected reason ends in the system's own text for EFBIG, so the comparison holds in
        // any language the system uses.
        const QString why = QStringLiteral("only part of the entry reached %1: %2")
                                .arg(auditFile(), QString::fromLocal8Bit(std::strerror(EFBIG)));
        if (json) {
            QCOMPARE(run.json().value("exitCode").toInt(), 5);
            const QJsonObject port = portResult(run.json(), QStringLiteral("COM5"));
            QCOMPARE(port.value("status").toString(), QStringLiteral("written"));
            QCOMPARE(port.value("auditError").toString(), why);
        } else {
            QCOMPARE(QString::fromUtf8(run.out.trimmed()),
                     QStringLiteral("COM5: written and verified; its outcome is not in the audit trail: ") +
                         why);
        }
        // The device was written and verified in full; the trouble with the trail came after that.
        QCOMPARE(sim->policyBlock(), imageOf(policyB()));

        // The started entry stands whole, and nothing of the outcome's.
        const QByteArray after = readBytes(auditFile());
        QVERIFY(after.startsWith(before));
        // In the example above the file ends at 1003 bytes: the 200 bytes of the outcome that did
        // reach it are gone again, and the break behind the started entry is its last byte.
        QCOMPARE(after.size(), before.size() + lines.at(0).size() + 1);
        QVERIFY(after.endsWith('\n'));
        audit::Entry started;
        // The last line has to be a whole entry that can be parsed, not merely text of the right
        // length.
        QVERIFY(audit::Entry::fromJsonLine(trailLines(after).last(), started));
        QCOMPARE(started.outcome, QStringLiteral("started"));

        const Run again = xrlctl({"write", fileA, "--port", "5", "--no-backup"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        const Run audit = xrlctl({"audit", "--json"});
        QVERIFY2(audit.exitCode == 0, qPrintable(audit.describe()));
        // A torn remainder would have joined the next entry into one unreadable line and would be
        // listed here.
        QCOMPARE(audit.json().value("damagedLines").toArray(), QJsonArray());
        QStringList outcomes;
        for (const QJsonValue& entry : audit.json().value("entries").toArray())
            outcomes << entry.toObject().value("outcome").toString();
        // The write left at "started" comes last in the listing, although it lies between the two
        // others in time.
        QCOMPARE(outcomes, (QStringList{"verified", "verified", "started"}));
    }

    // A signal while --check reads the device ends xrlctl as a signal does,
    // not with the check's own answer.
    void signalDuringACheck()
    {
        SimDevice* sim = startSim(5, 4, QByteArray(), {"--delay get-data=300"});
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(XRLCTL), {"write", file, "--port", "5", "--check"});
        QVERIFY(process.waitForStarted());
        // Waits for a request in the trace, so the signal comes while the device is being read.
        // The 300 ms on each answer leave time for it.
        QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("rx GET_DATA")), 30000);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // 128 + 2 for SIGINT. The device is erased and so differs from the file, and the check's
        // own answer would have been 3.
        QCOMPARE(process.exitCode(), 130);
        QVERIFY2(!sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), qPrintable(sim->errorOutput()));
    }

    // A first half the device stored but acknowledged too late: the device
    // changed, and xrlctl says what it holds instead of a plain failure.
    void halfAcknowledgedLateIsAStateUnknown_data()
    {
        QTest::addColumn<int>("delayMs");
        // The acknowledgement comes 250 ms after xrlctl gave up on it, in the
        // middle of the half second of quiet the next exchange waits for.
        QTest::newRow("during-the-quiet") << 1250;
        // 800 ms after: past the quiet, in front of the read-back's first answer.
        QTest::newRow("after-the-quiet") << 1800;
    }

    void halfAcknowledgedLateIsAStateUnknown()
    {
        QFETCH(int, delayMs);
        // Only the first acknowledgement is delayed. With 1250 ms it comes 250 ms after the
        // one-second limit, with 1800 ms it comes 800 ms after it. The requests that follow are
        // answered at normal speed, so the tool is able to look at what the device holds.
        SimDevice* sim = startSim(5, 4, QByteArray(),
                                  {QStringLiteral("--delay set-data=%1").arg(delayMs), "--fault-times set-data=1"});
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        const Run run = xrlctl({"write", file, "--port", "5", "--json"});
        // 4 and not 1: the device has changed although the write failed, and a script must not
        // take the old policy for still being in force.
        QVERIFY2(run.exitCode == 4, qPrintable(run.describe()));
        const QJsonObject port = QJsonDocument::fromJson(run.out).object().value("ports").toArray().at(0).toObject();
        QCOMPARE(port.value("status").toString(), QStringLiteral("unknown"));
        QCOMPARE(port.value("changed").toBool(), true);
        // "other" means neither the old policy nor the new one, which fits a block of one new half
        // and one old half.
        QCOMPARE(port.value("held").toString(), QStringLiteral("other"));
        QVERIFY2(port.value("error").toString().contains("the device holds neither the new policy nor the one before"),
                 qPrintable(run.describe()));
        // Confirms that the half was really stored although its acknowledgement came too late.
        QCOMPARE(sim->policyBlock().left(kPolicyImageChunkSize), imageOf(policyA()).left(kPolicyImageChunkSize));
        QCOMPARE(audit::readAll(auditFile()).value(0).outcome, QStringLiteral("unknown"));
    }

    // xrlctl audit reads only a regular file, as a stream, and names damaged lines.
    void auditReadsOnlyARegularTrail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("fifo") << "fifo" << 1 << "is not a regular file";
        // The link leads to a source without end. The refusal has to come from the look at the
        // link; reading until the end of the file would never finish.
        QTest::newRow("link-to-dev-zero") << "zero" << 1 << "is a symbolic link";
        QTest::newRow("torn-line") << "torn" << 1 << "line 2 of";
    }

    void auditReadsOnlyARegularTrail()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QVERIFY(QDir().mkpath(QFileInfo(auditFile()).absolutePath()));
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(auditFile()).constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), auditFile()));
        } else {
            audit::Entry entry = audit::newEntry();
            entry.tool = QStringLiteral("xrlctl");
            entry.outcome = QStringLiteral("verified");
            // Three lines, of which the second is cut after 30 bytes and so is no complete JSON
            // object. Sound lines before and after it show whether reading goes on behind the
            // damage.
            QVERIFY(writeBytes(auditFile(), entry.toJsonLine() + "\n" + entry.toJsonLine().left(30) + "\n" +
                                                entry.toJsonLine() + "\n"));
        }
        const Run run = xrlctl({"audit"});
        QVERIFY2(run.exitCode == exitCode && run.err.contains(error.toUtf8()), qPrintable(run.describe()));
        if (kind != "torn")
            return;
        // The entries that can be read are still listed; the document says which line is not one.
        QCOMPARE(run.out.trimmed().split('\n').size(), 2);
        const Run json = xrlctl({"audit", "--json"});
        QVERIFY2(json.exitCode == 1, qPrintable(json.describe()));
        QCOMPARE(json.json().value("exitCode").toInt(), 1);
        // Line numbers count from 1, so the torn line is 2, as in the message on stderr. Both
        // sound entries are in the document and the exit code is still 1.
        QCOMPARE(json.json().value("damagedLines").toArray(), QJsonArray{2});
        QCOMPARE(json.json().value("entries").toArray().size(), 2);
    }

    // -o replaces only a regular file, also one reached through a symbolic link
    // (the link stays); "-" is standard output.
    void readOutputTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("symbolic-link-to-a-new-file") << "link";
        QTest::newRow("symbolic-link-to-a-file") << "link-existing";
        QTest::newRow("symbolic-link-to-a-fifo") << "link-fifo";
        QTest::newRow("stdout") << "-";
    }

    void readOutputTargets()
    {
        QFETCH(QString, kind);
        SimDevice* sim = startSim(5, 4, imageOf(policyA()));
        QVERIFY(sim);
        QString target = path(QStringLiteral("target"));
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkpath(target));
        else if (kind.startsWith(QLatin1String("link"))) {
            // The file the link points to, in the same folder. For the plain "link" it is not
            // created, and the tool has to make it.
            const QString real = path(QStringLiteral("real.xrl"));
            QFile::remove(real);
            QFile::remove(target);
            // Gives the file some old content that must be gone afterwards. The QFile closes at
            // the end of this block, so the text is on disk before xrlctl runs.
            if (kind == "link-existing") {
                QFile old(real);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("old\n");
            } else if (kind == "link-fifo") {
                QCOMPARE(::mkfifo(QFile::encodeName(real).constData(), 0600), 0);
            }
            // The link holds a relative name, which counts from the link's own folder and not from
            // the folder the program runs in.
            QVERIFY(QFile::link(QStringLiteral("real.xrl"), target));
        } else
            target = QStringLiteral("-");
        const Run run = xrlctl({"read", "--port", "5", "-o", target});
        // The text expected is that of a policy that went through an image, since this is what a
        // device can give back.
        const QByteArray expected = policy::toJson(policy::fromImage(policy::toImage(policyA()).image, 4));
        if (kind == "-") {
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            QCOMPARE(run.out, expected);
            return;
        }
        // Whatever the outcome, a link has to remain a link. Replacing the target by a newly
        // renamed file would turn it into a regular one.
        QCOMPARE(QFileInfo(target).isSymLink(), kind.startsWith(QLatin1String("link")));
        if (kind == "link" || kind == "link-existing") {
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            QFile real(path(QStringLiteral("real.xrl")));
            QVERIFY(real.open(QIODevice::ReadOnly));
            QCOMPARE(real.readAll(), expected);
            // The link still leads to the same file, so the new content was stored behind it and
            // not beside it.
            QCOMPARE(QFileInfo(target).symLinkTarget(), QFileInfo(real).absoluteFilePath());
            return;
        }
        QVERIFY2(run.exitCode == 1 && run.err.contains("Couldn't save File"), qPrintable(run.describe()));
        QVERIFY(!run.err.contains("COM5")); // refused before the device was read
        // In this row the FIFO behind the link must not have been replaced by a regular file. For
        // the plain FIFO and the folder nothing by that name was ever made.
        if (kind == "link-fifo")
            QVERIFY(!QFileInfo(path(QStringLiteral("real.xrl"))).isFile());
        else
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("real.xrl"))));
    }

    // A USB device chooses its own serial string: a line break and escape
    // sequences in it are shown escaped, never forging a line or driving the terminal.
    void deviceTextIsShownEscaped()
    {
        // The serial number contains a line break followed by what looks like the report for
        // another port, then a sequence that clears a terminal. startSim splits at the first space
        // only, so the spaces in it are kept.
        SimDevice* sim = startSim(5, 4, QByteArray(),
                                  {QStringLiteral("--peripheral 03:01:01:046d:c31c:4910:X\nCOM9: written and verified\x1b[2J")});
        QVERIFY(sim);
        const Run info = xrlctl({"info", "--port", "5"});
        QVERIFY2(info.exitCode == 0, qPrintable(info.describe()));
        // The answer for one port has to be one line; a raw line break in the serial number would
        // make it two.
        QCOMPARE(info.out.trimmed().split('\n').size(), 1);
        QVERIFY2(info.out.contains("serial X\\nCOM9: written and verified\\x1b[2J"), qPrintable(info.describe()));
        QVERIFY(!info.out.contains('\x1b'));
        // The guard's refusal carries the serial too.
        policy::Policy p;
        p.channelCount = 4;
        // Admits class 08 alone. The attached device is class 03, so the guard refuses the write
        // and quotes its serial number in the message.
        p.whiteList << rule({"08", "*", "*", "*", "*", "*", "*"}, {true, true, true, true});
        const Run write = xrlctl({"write", policyFile(QStringLiteral("p.xrl"), p), "--port", "5"});
        QVERIFY2(write.exitCode == 1 && write.err.contains("X\\nCOM9"), qPrintable(write.describe()));
        QVERIFY(!write.err.contains('\x1b'));
        QCOMPARE(write.out.trimmed(), QByteArray("COM5: refused"));
    }

    // ---------------------------------------------------------------- -q and -v

    // -q leaves out the lines that say how each port or file went; errors stay
    // on stderr, and what was asked for (info's lines, a policy read to stdout,
    // a --json document) is still printed.
    void quietKeepsOnlyErrors_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE: a policy for the 4-channel COM5
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("out");    // stdout exactly; "*": a policy file or a document
        QTest::addColumn<QStringList>("errors"); // stderr lines exactly

        // No output on either stream; the exit code alone says that the write succeeded.
        QTest::newRow("write") << QStringList{"write", "FILE", "--port", "5", "-q"} << 0 << QByteArray()
                               << QStringList{};
        QTest::newRow("write-quiet-first") << QStringList{"-q", "write", "FILE", "--port", "5"} << 0 << QByteArray()
                                           << QStringList{};
        // The port that works is passed over in silence and the one that fails keeps its line on
        // stderr, so -q does not hide which of them it was.
        QTest::newRow("write-one-port-fails")
            << QStringList{"write", "FILE", "--port", "5,9", "--quiet"} << 1 << QByteArray()
            << QStringList{"COM9: The port is not present"};
        QTest::newRow("write-refused-channels")
            << QStringList{"write", "EIGHT", "--port", "5", "-q"} << 1 << QByteArray()
            << QStringList{"COM5: Wrong channels configuration: Configured number of channels = 8. Number of "
                           "channels on device = 4."};
        QTest::newRow("diff-differs") << QStringList{"diff", "FILE", "--port", "5", "-q"} << 3 << QByteArray()
                                      << QStringList{};
        QTest::newRow("validate") << QStringList{"validate", "FILE", "MISSING", "-q"} << 1 << QByteArray()
                                  << QStringList{"File MISSING failed to open: No such file or directory"};
        QTest::newRow("info-is-data") << QStringList{"info", "--port", "5", "-q"} << 0
                                      << QByteArray("COM5: 4 channels; attached: none; interfaces: none\n")
                                      << QStringList{};
        QTest::newRow("read-to-stdout-is-data") << QStringList{"read", "--port", "5", "-q"} << 0 << QByteArray("*")
                                                << QStringList{};
        QTest::newRow("read-to-file") << QStringList{"read", "--port", "5", "-o", "OUT", "-q"} << 0 << QByteArray()
                                      << QStringList{};
        // An erased device has no policy to save as text. The row's name does not begin with
        // "read-", which is how the slot knows to leave the device erased.
        QTest::newRow("erased-device-read-says-so")
            << QStringList{"read", "--port", "5", "-o", "OUT", "-q"} << 1 << QByteArray()
            << QStringList{
                   "COM5: The device holds no policy: it is erased. Nothing was saved; --raw -o FILE saves "
                   "its bytes."};
        // The check's answer, exit code 3, and its document both remain; -q only takes away lines
        // meant for people.
        QTest::newRow("json-document-stays")
            << QStringList{"write", "FILE", "--port", "5", "--check", "--json", "-q"} << 3 << QByteArray("*")
            << QStringList{};
        QTest::newRow("usage-error") << QStringList{"write", "FILE", "-q"} << 2 << QByteArray()
                                     << QStringList{"xrlctl: no port given: use --port P or --all",
                                                    "Try 'xrlctl write --help'."};
        // The options contradict each other, so this is an error of the command line with exit
        // code 2 and no device is asked.
        QTest::newRow("with-v") << QStringList{"info", "--port", "5", "-q", "-v"} << 2 << QByteArray()
                                << QStringList{"xrlctl: -q and -v exclude each other", "Try 'xrlctl info --help'."};
    }

    void quietKeepsOnlyErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, out);
        QFETCH(QStringList, errors);

        // The rows "read-..." read a device that holds a policy; every other row's is erased.
        const bool holdsPolicy = QByteArray(QTest::currentDataTag()).startsWith("read-");
        // A device that failed to start gives a null pointer, which QVERIFY takes as false.
        QVERIFY(startSim(5, 4, holdsPolicy ? imageOf(policyA()) : QByteArray()));
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        const QString eight = policyFile(QStringLiteral("eight.xrl"), policyEight());
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^EIGHT$")), eight);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^MISSING$")), path(QStringLiteral("missing.xrl")));
        args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), path(QStringLiteral("out.xrl")));
        // The expected lines name the missing file within a sentence, so here any occurrence is
        // replaced, while the arguments above are replaced only as a whole.
        errors.replaceInStrings(QStringLiteral("MISSING"), path(QStringLiteral("missing.xrl")));

        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        // Rows with "*" check only that stdout is one JSON object, since a policy file is JSON as
        // well. Their content is covered by other tests.
        if (out == "*") {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(run.describe()));
        } else {
            QVERIFY2(run.out == out, qPrintable(run.describe()));
        }
        const QString err = QString::fromUtf8(run.err);
        // The last line break leaves an empty part at the end, which is removed so that no output
        // compares equal to an empty list.
        QStringList lines = err.split(QLatin1Char('\n'));
        if (lines.last().isEmpty())
            lines.removeLast();
        QVERIFY2(lines == errors, qPrintable(run.describe()));
        // The same command without -q prints its status lines: -q is what hid them.
        if (out.isEmpty() && exitCode != 2 && !args.contains(QStringLiteral("write"))) {
            // Reached by rows with an empty stdout that are neither writes nor errors of the
            // command line. Without -q the same command has to print something there, otherwise
            // the empty output above would prove nothing.
            QStringList loud = args;
            loud.removeAll(QStringLiteral("-q"));
            loud.removeAll(QStringLiteral("--quiet"));
            const Run plain = xrlctl(loud);
            QVERIFY2(plain.exitCode == exitCode && !plain.out.isEmpty(), qPrintable(plain.describe()));
        }
    }

    // -v: one line on stderr per exchange with a device, after the port's
    // name: the command, the bytes sent and received as the simulator saw and
    // sent them, and the time it took. stdout is what it is without -v.
    void verboseTracesEachExchange_data()
    {
        QTest::addColumn<QStringList>("args"); // FILE: a policy for the 4-channel devices
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("commands"); // the exchanges' commands on COM5, in order
        QTest::addColumn<QString>("pool");         // the line saying how many ports run at once; none: ""

        // One request for the hardware and three for the attached device, the same three that are
        // counted in the faults of parallelWriteOneDeviceStops.
        const QStringList info{"get-info", "get-data", "get-data", "get-data"};
        QStringList readImage{"get-info"};
        // The whole image takes 16 requests. With the one before them a raw read makes 17
        // exchanges.
        for (int i = 0; i < 16; ++i)
            readImage << "get-data";
        QTest::newRow("info") << QStringList{"info", "--port", "5", "-v"} << 0 << info
                              << "ports: 1, worked on at once: 1";
        QTest::newRow("info-verbose-first") << QStringList{"--verbose", "info", "--port", "5"} << 0 << info
                                            << "ports: 1, worked on at once: 1";
        // The devices are erased: --raw saves the block all the same.
        QTest::newRow("read") << QStringList{"read", "--port", "5", "--raw", "-o", "OUT", "-v"} << 0 << readImage
                              << "";
        // No commands are given for the writes, so their order is not checked. The bytes of each
        // exchange are still compared with the simulators' traces.
        QTest::newRow("write-two-ports") << QStringList{"write", "FILE", "--port", "5,6", "--no-backup", "-v"}
                                         << 0 << QStringList{} << "ports: 2, worked on at once: 2";
        // Two ports but one job: the line has to show the number really used, which is 1, and not
        // the number of ports.
        QTest::newRow("write-two-ports-one-job")
            << QStringList{"write", "FILE", "--port", "5,6", "--no-backup", "--jobs", "1", "-v"} << 0
            << QStringList{} << "ports: 2, worked on at once: 1";
        // validate talks to no device, so -v has nothing to trace and stderr stays empty.
        QTest::newRow("validate-no-device")
            << QStringList{"validate", "FILE", "-v"} << 0 << QStringList{} << "";
    }

    void verboseTracesEachExchange()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, commands);
        QFETCH(QString, pool);

        // Both devices are started in each row. Where only COM5 is named, COM6 serves to show that
        // it was left alone.
        QList<SimDevice*> sims{startSim(5, 4), startSim(6, 4)};
        QVERIFY(sims.at(0) && sims.at(1));
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        args.replaceInStrings(QRegularExpression(QStringLiteral("^FILE$")), file);
        args.replaceInStrings(QRegularExpression(QStringLiteral("^OUT$")), path(QStringLiteral("out.xrl")));

        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const bool touchesDevices = args.first() != QLatin1String("validate");
        if (!touchesDevices) {
            QVERIFY2(run.err.isEmpty(), qPrintable(run.describe()));
            return;
        }

        // The groups are the port, the command, the bytes sent, the bytes received and the time in
        // milliseconds with one decimal. Bytes are two lower-case digits each with one space
        // between, the same form as in the simulator's trace, so the texts can be compared as they
        // are.
        const QRegularExpression traced(QStringLiteral(
            R"(^(COM\d+): (get-info|get-data|set-data) sent ([0-9a-f]{2}(?: [0-9a-f]{2})*); received ([0-9a-f]{2}(?: [0-9a-f]{2})*); (\d+\.\d) ms$)"));
        const QRegularExpression poolLine(
            QStringLiteral(R"(^(ports: \d+, worked on at once: \d+) \(open-file limit: (\d+|none)\)$)"));
        // Collected by port, because with two ports at once their lines may be mixed. Within one
        // port the order is that of its exchanges.
        QHash<QString, QStringList> sent, received, order;
        QStringList pools;
        for (const QString& line : QString::fromUtf8(run.err).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch p = poolLine.match(line);
            if (p.hasMatch()) {
                pools << p.captured(1);
                continue;
            }
            const QRegularExpressionMatch m = traced.match(line);
            // Each line on stderr has to be either the pool's line or a trace line, so an
            // unexpected message fails the test.
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("not a trace line: ") + line));
            const double ms = m.captured(5).toDouble();
            // A loose bound that only rules out negative and absurd times; how long an exchange
            // takes depends on the machine.
            QVERIFY2(ms >= 0 && ms < 120000, qPrintable(line));
            order[m.captured(1)] << m.captured(2);
            sent[m.captured(1)] << m.captured(3);
            received[m.captured(1)] << m.captured(4);
        }
        if (!commands.isEmpty())
            QCOMPARE(order.value("COM5"), commands);
        // Said once, before the first exchange.
        QCOMPARE(pools, pool.isEmpty() ? QStringList() : QStringList{pool});
        if (!pool.isEmpty())
            QVERIFY2(QString::fromUtf8(run.err).startsWith(QStringLiteral("ports: ")),
                     qPrintable(run.describe()));

        // What each simulator took and answered, in its own trace (written
        // before the answer leaves, so complete once xrlctl has ended).
        const QRegularExpression rx(QStringLiteral(R"(^xrl-device-sim: rx .*\(\d+ bytes[,)].*: ([0-9a-f ]+)$)"));
        // The simulator writes the bytes after the last colon and space of a received line. The
        // greedy .* runs up to there, so other text behind the byte count does not get in the way.
        const QRegularExpression tx(QStringLiteral(R"(^xrl-device-sim: tx \d+ bytes: ([0-9a-f ]+)$)"));
        for (SimDevice* sim : sims) {
            const QString port = QStringLiteral("COM%1").arg(sim->port());
            QStringList took, answered;
            for (const QString& line : sim->errorOutput().split(QLatin1Char('\n'))) {
                const QRegularExpressionMatch r = rx.match(line);
                if (r.hasMatch())
                    took << r.captured(1);
                const QRegularExpressionMatch t = tx.match(line);
                if (t.hasMatch())
                    answered << t.captured(1);
            }
            // COM5 takes part in each row that gets this far, COM6 only in the rows with "5,6".
            // For the other rows its trace must hold no request.
            const bool asked = args.contains(QStringLiteral("5,6")) || sim->port() == 5;
            QVERIFY2(asked == !took.isEmpty(), qPrintable(sim->errorOutput()));
            // Lists are compared, not single bytes: the same number of exchanges, in the same
            // order, with the same content on both sides of the line.
            QVERIFY2(sent.value(port) == took, qPrintable(run.describe() + sim->errorOutput()));
            QVERIFY2(received.value(port) == answered, qPrintable(run.describe() + sim->errorOutput()));
        }

        // Without -v: the same stdout (for a write, the other policy's lines), no trace.
        QStringList plain = args;
        plain.removeAll(QStringLiteral("-v"));
        plain.removeAll(QStringLiteral("--verbose"));
        // The devices hold policyA after the first run, so the second write sends policyB. The
        // outputs can still be equal, as --no-backup leaves out the backup's name, which holds the
        // time.
        if (args.first() == QLatin1String("write"))
            plain.replaceInStrings(file, policyFile(QStringLiteral("b.xrl"), policyB()));
        const Run quiet = xrlctl(plain);
        // Equal stdout shows that -v adds to stderr alone, and an empty stderr shows that the
        // trace comes from -v.
        QVERIFY2(quiet.exitCode == exitCode && quiet.out == run.out && quiet.err.isEmpty(),
                 qPrintable(quiet.describe() + QStringLiteral("\n-v:\n") + run.describe()));
    }

    // --version is in --help, and prints the version.
    void versionIsListed()
    {
        const Run help = xrlctl({"--help"});
        QVERIFY2(help.exitCode == 0 && help.out.contains("--version") && help.out.contains("-q") &&
                     help.out.contains("-v"),
                 qPrintable(help.describe()));
        const Run version = xrlctl({"--version"});
        // At least two numbers separated by dots and nothing else on the line. The number itself
        // is left open, so a new version does not break the test.
        QVERIFY2(version.exitCode == 0 && QRegularExpression(QStringLiteral(R"(^xrlctl \d+(\.\d+)+\n$)"))
                                              .match(QString::fromUtf8(version.out))
                                              .hasMatch(),
                 qPrintable(version.describe()));
    }
};

// Provides a main() with a QCoreApplication, so the test needs no display. The generated moc file
// is included after it, because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestXrlctl)
#include "tst_xrlctl.moc"
