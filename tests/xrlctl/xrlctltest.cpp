/*
 * Gives the xrlctl tests their common ground: sample policies and their images, small file
 * helpers, locks held against the program, and a fixture that runs it against simulated devices.
 * For each test, init() makes a new temporary folder, startSim() adds devices to its ports folder,
 * and the run methods point the program there through environment variables. The simulators belong
 * to the fixture and live until cleanup(), which also removes the folder. The free functions keep
 * no state, and the two lock classes hold their lock for as long as the object lives.
 */
#include "xrlctltest.h"

#include "../support/sanitizer.h"

#include "policy/policyimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

policy::Rule rule(const QStringList& fields, const QVector<bool>& channels)
{
    return policy::Rule{fields, channels, QString()};
}

policy::Policy policyA()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << rule({"03", "*", "*", "046d", "*", "*", "*"}, {true, false, false, true});
    p.blackList << rule({"08", "*", "*", "*", "*", "*", "AB12"});
    return p;
}

// Differs from policyA() in its rules but not in its channel count: two white rules and no black
// one.
policy::Policy policyB()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << rule({"03", "01", "02", "1234", "5678", "*", "*"}, {false, true, true, false})
                << rule({"e0", "01", "01", "*", "*", "*", "*"}, {true, true, true, true});
    return p;
}

policy::Policy policyEight()
{
    policy::Policy p;
    p.channelCount = 8;
    p.whiteList << rule({"03", "*", "*", "*", "*", "*", "*"}, QVector<bool>(8, true));
    return p;
}

// Copies the image's bytes, so the result outlives the local build.
QByteArray imageOf(const policy::Policy& p)
{
    const PolicyImageBuild build = policy::toImage(p);
    return QByteArray(reinterpret_cast<const char*>(build.image.data()), int(build.image.size()));
}

// A policy block with every byte 0xFF; startSim() loads it when it is given no block.
QByteArray erased()
{
    return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF));
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file and an empty one both give an empty array.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted by name, so that comparisons do not depend on the folder's own order. Subfolders and
// hidden files are left out.
QStringList entryNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Takes the port's lock without waiting. If the path does not exist or another holder has the
// lock, m_fd ends as -1 and nothing is held. O_NOCTTY keeps the terminal from becoming the test's
// controlling terminal.
PortHolder::PortHolder(const QString& path)
{
    m_fd = ::open(QFile::encodeName(QFileInfo(path).canonicalFilePath()).constData(), O_RDWR | O_NOCTTY);
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

PortHolder::~PortHolder()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

TrailLock::TrailLock(const QString& path)
{
    // Not handed to a program started later, which would hold the lock on with it.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    // Blocking: a writer holds it for one line only.
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

TrailLock::~TrailLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// True once the trace shows a GET_DATA after the second PROD_SET_DATA. With one message per line
// and these three alone, the finds are at 0, 17 and 34, and 34 > 17 gives true. A GET_DATA between
// the two halves does not count.
bool readBackBegan(const QString& trace)
{
    const QString half = QStringLiteral("rx PROD_SET_DATA");
    const int first = trace.indexOf(half);
    const int second = first < 0 ? -1 : trace.indexOf(half, first + half.size());
    return second >= 0 && trace.indexOf(QStringLiteral("rx GET_DATA"), second) > second;
}

// Tells whether a signal sent to the process as a whole still waits for delivery. ShdPnd is a
// hexadecimal mask in which signal n has bit n - 1: for SIGTERM (15) the mask 4000 shifted right
// by 14 gives 1. A process that is gone gives false.
bool signalPending(qint64 pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1U;
    }
    return false;
}

// Drops only the empty piece after the final line break: "a\nb\n" gives a and b. A last line
// without its break is kept, and so are blank lines in between.
QList<QByteArray> trailLines(const QByteArray& content)
{
    QList<QByteArray> lines = content.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Returns a pointer that the fixture owns, valid until cleanup(), or null if the block cannot be
// loaded or the simulator does not start.
SimDevice* XrlctlTest::startSim(int port, int channels, const QByteArray& block, const QStringList& options)
{
    auto sim = std::make_unique<SimDevice>(portsDir());
    sim->setPort(port);
    sim->setChannels(channels);
    sim->setVerbose(true);
    // Nothing plugged into the switch unless the options say so (a
    // "--peripheral ..." among them comes later and wins): the lock-out
    // guard has tests of its own.
    sim->setNoPeripheral();
    for (const QString& option : options) {
        // Splits at the first space only, so a value may hold spaces itself. Without a space,
        // left(-1) returns the whole option and the value is empty.
        const int space = option.indexOf(QLatin1Char(' '));
        sim->addFault(option.left(space), space < 0 ? QString() : option.mid(space + 1));
    }
    if (!sim->preloadPolicyBlock(block.isEmpty() ? erased() : block))
        return nullptr;
    if (!sim->start())
        return nullptr;
    m_sims.push_back(std::move(sim));
    return m_sims.back().get();
}

// Returns without waiting, so a test can act while the program runs; the caller must wait for the
// end.
void XrlctlTest::startXrlctl(QProcess& process, const QStringList& args) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(XRLCTL), args);
}

Run XrlctlTest::runProgram(const QString& program, const QStringList& args) const
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    process.setProcessEnvironment(env);
    process.start(program, args);
    Run run;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        run.err = "xrlctl did not end";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // A sanitizer report is a crash, whatever exit code the case expects.
    if (sanitizer::isReport(run.exitCode)) {
        // qFail() records the failure but does not leave the function, so the -2 below, which no
        // normal exit can give, marks the result too.
        QTest::qFail(qPrintable(sanitizer::describe(QStringLiteral("xrlctl"), run.exitCode,
                                                    QString::fromUtf8(run.err))),
                     __FILE__, __LINE__);
        run.exitCode = -2;
    }
    return run;
}

QString XrlctlTest::policyFile(const QString& name, const policy::Policy& p) const
{
    // The format's own text, even of a policy the tool would not save (a
    // field the device cannot hold), as another tool could write it.
    const QString file = path(name);
    // A failed write only warns, and the path is returned all the same.
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(policy::toJson(p)) < 0)
        qWarning("%s: %s", qPrintable(file), qPrintable(out.errorString()));
    return file;
}

// An empty object means that the document has no entry for this port.
QJsonObject XrlctlTest::portResult(const QJsonObject& document, const QString& port)
{
    const QJsonArray ports = document.value(QStringLiteral("ports")).toArray();
    for (const QJsonValue& value : ports) {
        if (value.toObject().value(QStringLiteral("port")).toString() == port)
            return value.toObject();
    }
    return QJsonObject();
}

void XrlctlTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(portsDir()));
}

void XrlctlTest::cleanup()
{
    // The simulators go first, while the folder they were given still exists.
    m_sims.clear();
    m_dir.reset();
}
