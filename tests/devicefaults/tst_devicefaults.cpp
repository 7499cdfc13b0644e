// Every fault of the device and of the process at every point of a write (and
// of a restore), through the real xrlctl against xrl-device-sim: what the tool
// says (exit code, outcome line, JSON), what the trail recorded last and what
// the device holds afterwards must be what the model (devicefaultmodel.h)
// predicts. Each test function is one family of faults and one CTest test; its
// points run side by side, each with its own ports folder, simulators, data
// folder and trail.

#include "../support/sanitizer.h"
#include "../support/simdevice.h"
#include "devicefaultfixture.h"
#include "devicefaultmodel.h"

#include "device/auditlog.h"
#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

using namespace devicefaults;

namespace {

// Points run at once inside one test; they mostly wait on the device's time-outs.
constexpr int kPointsAtOnce = 6;
// Guards against a hang, never a wait for something to happen.
constexpr int kProcessLimitMs = 120000;
constexpr int kEventLimitMs = 60000;

QByteArray erased()
{
    return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF));
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// What one run of xrlctl showed.
struct Observed
{
    QString harness; // not empty: the point could not be run as planned (why)
    int exitCode = -1;
    QString line;
    QString status;
    QString changed;
    QString held;
    QString auditError; // "set" or "null"
    QString trail;
    QString device;
    bool backup = false;
    QString errors; // xrlctl's stderr
    QString other;  // the second device of a re-pointed entry: "untouched" or what happened to it
    QString log;    // xrlctl's output and the simulator's, for the message
};

QString jsonText(const QJsonValue& value)
{
    if (value.isNull() || value.isUndefined())
        return QStringLiteral("null");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// The trail's lock as another program holds it: flock on the trail file.
class TrailLock
{
public:
    ~TrailLock() { release(); }
    bool take(const QString& path)
    {
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        return m_fd >= 0 && ::flock(m_fd, LOCK_EX) == 0;
    }
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

bool hasBackup(const QString& folder)
{
    const QStringList names = QDir(folder).entryList(QDir::Files);
    const auto has = [&names](const char* suffix) {
        return std::any_of(names.begin(), names.end(),
                           [suffix](const QString& n) { return n.endsWith(QLatin1String(suffix)); });
    };
    return has(".bin") && has(".xrl");
}

// Waits until a backup (its .xrl and .bin) is in `folder`, on inotify's word.
bool waitForBackup(const QString& folder, QProcess& xrlctl)
{
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return false;
    const bool watched = ::inotify_add_watch(fd, QFile::encodeName(folder).constData(),
                                             IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) >= 0;
    QDeadlineTimer deadline(kEventLimitMs);
    bool found = false;
    while (watched && !(found = hasBackup(folder)) && !deadline.hasExpired()) {
        if (xrlctl.state() == QProcess::NotRunning || xrlctl.waitForFinished(0))
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 500))) > 0) {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        }
    }
    ::close(fd);
    return found;
}

// Sends `signal` to the thread of xrlctl that works on the port (the one that is
// not its main thread). The kernel may hand a signal sent to the process to any
// of its threads, and run the handler only when that thread is next scheduled:
// on a loaded machine the port's thread could take the device's answer first
// and go past the step the signal was meant for. Sent to the port's thread, the
// handler runs before that thread's wait for the answer returns.
bool signalPortThread(pid_t pid, int signal)
{
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QList<pid_t> others;
    for (const QString& task : tasks) {
        if (task.toInt() != pid)
            others << pid_t(task.toInt());
    }
    if (others.size() != 1)
        return false;
    return ::syscall(SYS_tgkill, pid, others.first(), signal) == 0;
}

// Points a ports-folder entry at another device, as one rename.
bool repoint(const QString& link, const QString& target)
{
    const QString temp = link + QStringLiteral(".new");
    QFile::remove(temp);
    return QFile::link(target, temp) &&
           ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(link).constData()) == 0;
}

// The module's result in the minimal callback's "localhost | FAILED! => {...}".
QJsonObject moduleResult(const QByteArray& out)
{
    const int arrow = out.indexOf("=> {");
    return arrow < 0 ? QJsonObject() : QJsonDocument::fromJson(out.mid(arrow + 3)).object();
}

struct Fixture
{
    QByteArray oldImage;
    QByteArray newImage;
    QByteArray halfImage;
    QString policyFile;  // the new policy
    QString backupFile;  // the new image as a backup's .bin
    QString collections; // the Ansible collection, installed from its tarball (for Face::Ansible)
};

QString holdsOf(const QByteArray& block, const Fixture& fx)
{
    if (block == fx.oldImage)
        return holdsName(Holds::Old);
    if (block == fx.newImage)
        return holdsName(Holds::New);
    if (block == fx.halfImage)
        return holdsName(Holds::Half);
    return QStringLiteral("something else (%1 bytes)").arg(block.size());
}

Observed runPoint(const Point& point, bool json, const Fixture& fx)
{
    Observed o;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        o.harness = QStringLiteral("no temporary folder");
        return o;
    }
    const QString ports = dir.filePath(QStringLiteral("ports"));
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString trailFolder = data + QStringLiteral("/xrl-config-tool");
    const QString trail = trailFolder + QStringLiteral("/audit.jsonl");
    const QString backups = trailFolder + QStringLiteral("/backups");
    QDir().mkpath(ports);

    SimDevice sim(ports);
    sim.setChannels(4);
    sim.setNoPeripheral();
    sim.setVerbose(true);
    sim.preloadPolicyBlock(fx.oldImage);
    const int k = point.exchange;
    switch (point.fault) {
    case Fault::Silent:
        sim.addStepFault(k, QStringLiteral("silent"));
        break;
    case Fault::Unplug:
        sim.addStepFault(k, QStringLiteral("unplug"));
        break;
    case Fault::Ack:
        sim.addStepFault(k, QStringLiteral("ack=%1").arg(kFaultAck));
        break;
    case Fault::LatePast:
        sim.addStepFault(k, QStringLiteral("delay=%1").arg(kLatePastMs));
        break;
    case Fault::LateWithin:
        sim.addStepFault(k, QStringLiteral("delay=%1").arg(kLateWithinMs));
        break;
    default:
        break;
    }
    const int pauseAt = point.moment == Moment::AfterBackup     ? kFirstHalfExchange - 1
                        : point.moment == Moment::BeforeOutcome ? kLastExchange
                                                                : k;
    if (needsPause(point) && !sim.pauseAt(pauseAt)) {
        o.harness = QStringLiteral("cannot set up the pause");
        return o;
    }
    // The other device a re-pointed entry leads to: another channel count, erased.
    SimDevice other(dir.filePath(QStringLiteral("ports2")));
    other.setChannels(8);
    other.setNoPeripheral();
    other.preloadPolicyBlock(erased());
    if (!sim.start() || (point.fault == Fault::Repoint && !other.start())) {
        o.harness = QStringLiteral("the simulator did not start: ") + sim.errorOutput() + other.errorOutput();
        return o;
    }

    TrailLock lock;
    if (point.moment == Moment::AfterBackup) {
        // The trail and the backup folder made beforehand, so that the lock is held
        // from the start and the backup's arrival can be watched.
        if (!QDir().mkpath(backups) || ::chmod(QFile::encodeName(trailFolder).constData(), 0700) != 0 ||
            ::chmod(QFile::encodeName(backups).constData(), 0700) != 0 || !lock.take(trail)) {
            o.harness = QStringLiteral("cannot hold the trail's lock");
            return o;
        }
    }

    QString program = QStringLiteral(XRLCTL);
    QStringList args;
    if (point.face == Face::Ansible) {
        // The module as a play runs it, ad hoc on this machine, its result as JSON.
        program = QStringLiteral(ANSIBLE);
        const QJsonObject moduleArgs{{QStringLiteral("src"), fx.policyFile},
                                     {QStringLiteral("ports"), QJsonArray{QStringLiteral("COM5")}},
                                     {QStringLiteral("xrlctl"), QStringLiteral(XRLCTL)}};
        args << QStringLiteral("localhost") << QStringLiteral("-i") << QStringLiteral("localhost,")
             << QStringLiteral("-c") << QStringLiteral("local") << QStringLiteral("-m")
             << QStringLiteral("norvane.xrl.xrl_policy") << QStringLiteral("-a")
             << QString::fromUtf8(QJsonDocument(moduleArgs).toJson(QJsonDocument::Compact));
    } else if (point.fault == Fault::ClosedOutput)
        args << QStringLiteral("-v"); // a line on stderr after every exchange
    if (point.face != Face::Ansible) {
        args << (point.face == Face::Restore ? QStringLiteral("restore") : QStringLiteral("write"))
             << (point.face == Face::Restore ? fx.backupFile : fx.policyFile) << QStringLiteral("--port")
             << QStringLiteral("5");
        if (json)
            args << QStringLiteral("--json");
    }
    QProcess xrlctl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XRL_PORTS_DIR"), ports);
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    if (point.face == Face::Ansible) {
        // Everything Ansible keeps goes into this point's folder; the collection and nothing else.
        const QString home = dir.filePath(QStringLiteral("ansible"));
        env.insert(QStringLiteral("ANSIBLE_HOME"), home);
        env.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("ANSIBLE_REMOTE_TEMP"), home + QStringLiteral("/remote"));
        env.insert(QStringLiteral("ANSIBLE_PYTHON_INTERPRETER"), QStringLiteral("/usr/bin/python3"));
        env.insert(QStringLiteral("ANSIBLE_NOCOLOR"), QStringLiteral("1"));
        env.insert(QStringLiteral("ANSIBLE_COLLECTIONS_PATH"), fx.collections);
        env.insert(QStringLiteral("ANSIBLE_COLLECTIONS_SCAN_SYS_PATH"), QStringLiteral("0"));
        // "localhost | FAILED! => {...}": the module's result as JSON after the arrow.
        env.insert(QStringLiteral("ANSIBLE_LOAD_CALLBACK_PLUGINS"), QStringLiteral("1"));
        env.insert(QStringLiteral("ANSIBLE_STDOUT_CALLBACK"), QStringLiteral("minimal"));
        env.remove(QStringLiteral("ANSIBLE_LIBRARY"));
        xrlctl.setWorkingDirectory(dir.path());
    }
    xrlctl.setProcessEnvironment(env);
    // A closed output is a pipe whose reader went: a FIFO we read and then close
    // (QProcess's own closeReadChannel keeps its pipe open and drains it).
    const QString fifo = dir.filePath(QStringLiteral("output"));
    int outputReader = -1;
    if (point.fault == Fault::ClosedOutput) {
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0 ||
            (outputReader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) <
                0) {
            o.harness = QStringLiteral("cannot make the output pipe");
            return o;
        }
        xrlctl.setStandardOutputFile(fifo);
        xrlctl.setStandardErrorFile(fifo);
    }
    xrlctl.start(program, args);
    if (!xrlctl.waitForStarted()) {
        o.harness = QStringLiteral("xrlctl did not start");
        return o;
    }
    const pid_t pid = pid_t(xrlctl.processId());

    if (needsPause(point)) {
        if (!sim.waitForPause(pauseAt, kEventLimitMs)) {
            o.harness = QStringLiteral("the simulator never paused at %1").arg(pauseAt);
        } else if (point.moment == Moment::AfterBackup) {
            sim.resume();
            if (!waitForBackup(backups, xrlctl))
                o.harness = QStringLiteral("no backup appeared");
            if (!signalPortThread(pid, signalOf(point.fault)))
                o.harness = QStringLiteral("no port thread to signal");
        } else if (point.moment == Moment::BeforeOutcome) {
            if (!lock.take(trail))
                o.harness = QStringLiteral("cannot hold the trail's lock");
            if (isSignal(point.fault) && !signalPortThread(pid, signalOf(point.fault)))
                o.harness = QStringLiteral("no port thread to signal");
            sim.resume();
        } else if (isSignal(point.fault)) {
            // Handled before the answer leaves: the tool sees the signal while the exchange is in flight.
            if (!signalPortThread(pid, signalOf(point.fault)))
                o.harness = QStringLiteral("no port thread to signal");
            sim.resume();
        } else if (point.fault == Fault::Repoint) {
            if (!repoint(sim.linkPath(), QFileInfo(other.linkPath()).canonicalFilePath()))
                o.harness = QStringLiteral("cannot re-point the entry");
            sim.resume();
        } else if (point.fault == Fault::ClosedOutput) {
            char buffer[65536];
            while (::read(outputReader, buffer, sizeof buffer) > 0) {
            }
            ::close(outputReader);
            outputReader = -1;
            sim.resume();
        }
    }

    if (!xrlctl.waitForFinished(kProcessLimitMs)) {
        xrlctl.kill();
        xrlctl.waitForFinished();
        o.harness += QStringLiteral(" xrlctl did not end");
    }
    lock.release();
    if (outputReader >= 0)
        ::close(outputReader);
    o.exitCode = xrlctl.exitStatus() == QProcess::NormalExit ? xrlctl.exitCode() : -1;
    const QByteArray out = point.fault == Fault::ClosedOutput ? QByteArray() : xrlctl.readAllStandardOutput();
    const QByteArray err = point.fault == Fault::ClosedOutput ? QByteArray() : xrlctl.readAllStandardError();
    if (sanitizer::isReport(o.exitCode))
        o.harness += QStringLiteral(" a sanitizer report");
    // A re-pointed entry leads to the other simulator: ours to remove, or the first
    // simulator's stop would wait for its link to go.
    if (point.fault == Fault::Repoint)
        QFile::remove(sim.linkPath());
    sim.stop();
    other.stop();

    if (point.face == Face::Ansible) {
        const QJsonObject task = moduleResult(out);
        const QJsonObject port = task.value(QStringLiteral("ports")).toArray().at(0).toObject();
        o.exitCode = task.value(QStringLiteral("xrlctl_rc")).toInt(-1);
        o.line = out.startsWith("localhost | FAILED! =>") ? QStringLiteral("failed") : QStringLiteral("ok");
        o.status = jsonText(port.value(QStringLiteral("status")));
        o.changed = jsonText(task.value(QStringLiteral("changed")));
        o.held = jsonText(port.value(QStringLiteral("held")));
    } else if (json) {
        const QJsonObject port =
            QJsonDocument::fromJson(out).object().value(QStringLiteral("ports")).toArray().at(0).toObject();
        o.status = jsonText(port.value(QStringLiteral("status")));
        o.changed = jsonText(port.value(QStringLiteral("changed")));
        o.held = jsonText(port.value(QStringLiteral("held")));
        o.auditError = port.value(QStringLiteral("auditError")).isString() ? QStringLiteral("set")
                                                                           : QStringLiteral("null");
    } else {
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("COM5: ")) {
                // Without the backup's path, and the trail's reason: both name this point's folders.
                o.line =
                    QString::fromUtf8(line).remove(QRegularExpression(QStringLiteral(" \\(backup [^)]*\\)")));
                const QString lost = QStringLiteral("; its outcome is not in the audit trail");
                if (o.line.contains(lost))
                    o.line = o.line.left(o.line.indexOf(lost) + lost.size());
                break;
            }
        }
    }
    const QList<audit::Entry> entries = audit::readAll(trail);
    o.trail = entries.isEmpty() ? QStringLiteral("none") : entries.last().outcome;
    o.errors = point.face == Face::Ansible ? QString() : QString::fromUtf8(err);
    if (point.face == Face::Ansible) {
        o.errors = moduleResult(out).value(QStringLiteral("msg")).toString();
    }
    o.device = holdsOf(sim.policyBlock(), fx);
    o.backup = hasBackup(backups);
    o.other = point.fault != Fault::Repoint || other.policyBlock() == erased() ? QStringLiteral("untouched")
                                                                               : QStringLiteral("WRITTEN");
    o.log = QStringLiteral("xrlctl %1 (exit %2)\nstdout:\n%3\nstderr:\n%4\nsimulator:\n%5")
                .arg(args.join(QLatin1Char(' ')))
                .arg(xrlctl.exitStatus() == QProcess::NormalExit ? QString::number(xrlctl.exitCode())
                                                                 : QStringLiteral("killed"))
                .arg(QString::fromUtf8(out), QString::fromUtf8(err), sim.errorOutput().right(3000));
    return o;
}

// The fields one run shows, predicted and observed, in one line each.
QString shown(const Prediction& p, bool json, Face face)
{
    QString text = QStringLiteral("exit %1 | ").arg(p.exitCode);
    if (face == Face::Ansible) {
        // The task fails for every exit but 0; it says changed when the device may have changed.
        text +=
            QStringLiteral("task %1 changed %2 | status %3 held %4")
                .arg(p.exitCode == 0 ? QStringLiteral("ok") : QStringLiteral("failed"),
                     p.changed == QLatin1String("false") ? QStringLiteral("false") : QStringLiteral("true"),
                     p.status, p.held);
    } else if (p.outputSeen)
        text += json ? QStringLiteral("status %1 changed %2 held %3 auditError %4")
                           .arg(p.status, p.changed, p.held,
                                p.auditLost ? QStringLiteral("set") : QStringLiteral("null"))
                     : p.line;
    return text +
           QStringLiteral(" | trail %1 | device %2 | backup %3 | other device untouched")
               .arg(p.trail, holdsName(p.device), p.backup ? QStringLiteral("kept") : QStringLiteral("none"));
}

QString shown(const Observed& o, bool json, bool outputSeen, Face face)
{
    QString text = QStringLiteral("exit %1 | ").arg(o.exitCode);
    if (face == Face::Ansible)
        text +=
            QStringLiteral("task %1 changed %2 | status %3 held %4").arg(o.line, o.changed, o.status, o.held);
    else if (outputSeen)
        text += json ? QStringLiteral("status %1 changed %2 held %3 auditError %4")
                           .arg(o.status, o.changed, o.held, o.auditError)
                     : o.line;
    return text +
           QStringLiteral(" | trail %1 | device %2 | backup %3 | other device %4")
               .arg(o.trail, o.device, o.backup ? QStringLiteral("kept") : QStringLiteral("none"), o.other);
}

struct Results
{
    Observed text;
    Observed json;
};

} // namespace

class TestDeviceFaults : public QObject
{
    Q_OBJECT

private:
    Fixture m_fx;
    QTemporaryDir m_dir;
    QString m_function;
    QHash<QString, Results> m_results;

    static void addRows(const QList<Point>& points)
    {
        QTest::addColumn<QString>("point");
        for (const Point& p : points)
            QTest::newRow(qPrintable(p.name())) << p.name();
    }

    // Runs every point of the family once, side by side, on its first row.
    void check(const QList<Point>& points)
    {
        QFETCH(QString, point);
        if (m_function != QLatin1String(QTest::currentTestFunction())) {
            m_function = QLatin1String(QTest::currentTestFunction());
            m_results.clear();
            const QList<Point>& all = points;
            QVector<Results> results(all.size());
            QThreadPool pool;
            pool.setMaxThreadCount(kPointsAtOnce);
            for (int i = 0; i < all.size(); ++i) {
                for (bool json : {false, true}) {
                    // The module prints JSON only: one run.
                    if (!json && all.at(i).face == Face::Ansible)
                        continue;
                    pool.start([&, i, json] {
                        Observed o = runPoint(all.at(i), json, m_fx);
                        (json ? results[i].json : results[i].text) = o;
                    });
                }
            }
            pool.waitForDone();
            for (int i = 0; i < all.size(); ++i)
                m_results.insert(all.at(i).name(), results.at(i));
        }
        const Point* found = nullptr;
        for (const Point& p : points) {
            if (p.name() == point)
                found = &p;
        }
        QVERIFY(found);
        const Prediction predicted = predict(*found);
        const Results& r = m_results.value(point);
        for (bool json : {false, true}) {
            if (!json && found->face == Face::Ansible)
                continue;
            const Observed& o = json ? r.json : r.text;
            QVERIFY2(o.harness.isEmpty(), qPrintable(o.harness + QLatin1Char('\n') + o.log));
            const QString want = shown(predicted, json, found->face);
            const QString got = shown(o, json, predicted.outputSeen, found->face);
            QVERIFY2(want == got, qPrintable(QStringLiteral("%1 output\npredicted: %2\nobserved:  %3\n%4")
                                                 .arg(json ? QStringLiteral("JSON") : QStringLiteral("text"),
                                                      want, got, o.log)));
            // The port's reason says what happened (for a write that went through, that it failed nowhere).
            if (predicted.outputSeen) {
                const QString reason = found->face == Face::Ansible
                                           ? predicted.message
                                           : QStringLiteral("COM5: ") + predicted.message;
                const bool said = predicted.message.isEmpty() ? !o.errors.contains(QStringLiteral("COM5: "))
                                                              : o.errors.contains(predicted.message);
                QVERIFY2(said,
                         qPrintable(QStringLiteral("the reason should %1\"%2\"\n%3")
                                        .arg(predicted.message.isEmpty() ? QStringLiteral("be absent, not ")
                                                                         : QStringLiteral("hold "),
                                             predicted.message.isEmpty() ? o.errors : reason, o.log)));
            }
        }
    }

    // The collection norvane.xrl as a user gets it: built into a tarball, installed from it.
    void installCollection()
    {
        const QString dist = m_dir.filePath(QStringLiteral("dist"));
        const QString collections = m_dir.filePath(QStringLiteral("collections"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ANSIBLE_HOME"), m_dir.filePath(QStringLiteral("ansible")));
        env.insert(QStringLiteral("ANSIBLE_LOCAL_TEMP"), m_dir.filePath(QStringLiteral("ansible/tmp")));
        env.insert(QStringLiteral("ANSIBLE_COLLECTIONS_PATH"), collections);
        const auto galaxy = [&env, this](const QStringList& args) {
            QProcess process;
            process.setProcessEnvironment(env);
            process.setWorkingDirectory(m_dir.path());
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral(ANSIBLE_GALAXY), args);
            const bool ended = process.waitForFinished(kProcessLimitMs);
            return ended && process.exitCode() == 0
                       ? QString()
                       : QString::fromUtf8(process.readAll()) + QStringLiteral(" (failed)");
        };
        QString error = galaxy({QStringLiteral("collection"), QStringLiteral("build"),
                                QStringLiteral(XRL_SOURCE_DIR "/contrib/ansible/norvane.xrl"),
                                QStringLiteral("--output-path"), dist});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QStringList tarballs =
            QDir(dist).entryList({QStringLiteral("norvane-xrl-*.tar.gz")}, QDir::Files);
        QCOMPARE(tarballs.size(), 1);
        error = galaxy({QStringLiteral("collection"), QStringLiteral("install"), QStringLiteral("--offline"),
                        QStringLiteral("-p"), collections, dist + QLatin1Char('/') + tarballs.first()});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fx.collections = collections;
    }

    static QList<Fault> deviceFaultsAndSignals()
    {
        return {Fault::Silent,  Fault::Unplug, Fault::Ack,     Fault::LatePast, Fault::LateWithin,
                Fault::Repoint, Fault::SigInt, Fault::SigTerm, Fault::SigHup,   Fault::ClosedOutput};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_fx.oldImage = imageOf(oldPolicy());
        m_fx.newImage = imageOf(newPolicy());
        constexpr int kHalf = SimDevice::kPolicyBlockSize / 2;
        m_fx.halfImage = halfImage();
        // Each half of the new image differs from the old one, or "half" could not be told apart.
        QVERIFY(m_fx.newImage.left(kHalf) != m_fx.oldImage.left(kHalf));
        QVERIFY(m_fx.newImage.mid(kHalf) != m_fx.oldImage.mid(kHalf));
        m_fx.policyFile = m_dir.filePath(QStringLiteral("new.xrl"));
        QString reason;
        QVERIFY2(policy::writeFile(m_fx.policyFile, newPolicy(), reason), qPrintable(reason));
        m_fx.backupFile = m_dir.filePath(QStringLiteral("new.bin"));
        QVERIFY(writeBytes(m_fx.backupFile, m_fx.newImage));
    }

    // The model itself, on points whose answer the documentation spells out.
    void model_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("exchange");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("trail");
        QTest::addColumn<QString>("device");
        QTest::newRow("silent at the channel count: plain failure")
            << int(Fault::Silent) << 1 << 1 << "failed"
            << "old";
        QTest::newRow("silent at half 1: unknown, half of it") << int(Fault::Silent) << 22 << 4 << "unknown"
                                                               << "half";
        QTest::newRow("SIGINT between the halves: interrupted")
            << int(Fault::SigInt) << 22 << 130 << "interrupted"
            << "half";
        QTest::newRow("SIGTERM in the inspection: nothing recorded")
            << int(Fault::SigTerm) << 10 << 143 << "none"
            << "old";
        QTest::newRow("refused half 2: failed, half of it") << int(Fault::Ack) << 23 << 1 << "refused"
                                                            << "half";
    }
    void model()
    {
        QFETCH(int, fault);
        QFETCH(int, exchange);
        Point p;
        p.fault = Fault(fault);
        p.exchange = exchange;
        QFETCH(int, exitCode);
        QFETCH(QString, trail);
        QFETCH(QString, device);
        const Prediction predicted = predict(p);
        QCOMPARE(predicted.exitCode, exitCode);
        QCOMPARE(predicted.trail, trail);
        QCOMPARE(holdsName(predicted.device), device);
    }

    void writeSilent_data() { addRows(writePoints({Fault::Silent})); }
    void writeSilent() { check(writePoints({Fault::Silent})); }
    void writeUnplugged_data() { addRows(writePoints({Fault::Unplug})); }
    void writeUnplugged() { check(writePoints({Fault::Unplug})); }
    void writeAck_data() { addRows(writePoints({Fault::Ack})); }
    void writeAck() { check(writePoints({Fault::Ack})); }
    void writeLate_data() { addRows(writePoints({Fault::LatePast, Fault::LateWithin})); }
    void writeLate() { check(writePoints({Fault::LatePast, Fault::LateWithin})); }
    void writeRepointed_data() { addRows(writePoints({Fault::Repoint})); }
    void writeRepointed() { check(writePoints({Fault::Repoint})); }
    void writeSignals_data() { addRows(writePoints({Fault::SigInt, Fault::SigTerm, Fault::SigHup})); }
    void writeSignals() { check(writePoints({Fault::SigInt, Fault::SigTerm, Fault::SigHup})); }
    void writeClosedOutput_data() { addRows(writePoints({Fault::ClosedOutput})); }
    void writeClosedOutput() { check(writePoints({Fault::ClosedOutput})); }
    void moments_data() { addRows(momentPoints(Face::Write) + momentPoints(Face::Restore)); }
    void moments() { check(momentPoints(Face::Write) + momentPoints(Face::Restore)); }
    void restore_data() { addRows(restorePoints(deviceFaultsAndSignals())); }
    void restore() { check(restorePoints(deviceFaultsAndSignals())); }
    void ansible_data() { addRows(facePoints(Face::Ansible)); }
    void ansible()
    {
        if (m_fx.collections.isEmpty())
            installCollection();
        QVERIFY(!m_fx.collections.isEmpty());
        check(facePoints(Face::Ansible));
    }
};

QTEST_GUILESS_MAIN(TestDeviceFaults)
#include "tst_devicefaults.moc"
