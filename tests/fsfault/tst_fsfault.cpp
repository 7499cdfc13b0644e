// Every file-system call of an xrlctl write, restore and read -o failed in
// turn (tests/support/fsfault.c, preloaded), against the simulator: what the
// user is told (exit code, the port's line, the JSON) and what is kept (the
// device's policy, the backup, the audit trail, the output file) must be what
// a small model of the write predicts from the phase the failed call is in.
//
// One scenario per run, named by XRL_FSFAULT_SCENARIO, so that CTest runs
// several side by side, each in its own folders with its own simulator.

#include "fsfaultsupport.h"
#include "simdevice.h"

#include "device/auditlog.h"
#include "policy/policy.h"
#include "policy/policyimage.h"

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
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using fsfault::Step;

namespace {

// Where in a write the failed call is; it decides what the user is told.
enum class Phase
{
    TrailCheck,   // the inspection's look at the trail (before the device is touched)
    BackupFolder, // the backup folder made or checked
    Backup,       // the backup's .bin and .xrl
    Started,      // the "started" entry, before the first half
    Outcome,      // the outcome entry, after the write and its read-back
    Output        // read -o: the policy file written
};

QString phaseName(Phase phase)
{
    switch (phase) {
    case Phase::TrailCheck:
        return QStringLiteral("trail-check");
    case Phase::BackupFolder:
        return QStringLiteral("backup-folder");
    case Phase::Backup:
        return QStringLiteral("backup");
    case Phase::Started:
        return QStringLiteral("started-entry");
    case Phase::Outcome:
        return QStringLiteral("outcome-entry");
    case Phase::Output:
        return QStringLiteral("output");
    }
    return QString();
}

// A counted call with the phase it belongs to, and whether its failure loses
// nothing (the tool may go on as if it had not failed).
struct Point
{
    Step step;
    Phase phase = Phase::TrailCheck;
    bool harmless = false;
    QString why; // of a harmless one
};

// What a run says and leaves; the model predicts the same record.
struct Seen
{
    int exitCode = -1;
    QString portLine; // stdout's first line (text run)
    QString status;   // JSON ports[0].status
    QString changed;  // "true", "false" or "null"
    bool auditError = false;
    QString newEntries; // outcomes of the trail's new entries, in order
    QString trailEnd;   // "whole" or "torn" (a last line cut short)
    QString device;     // "old", "new" or "other"
    QString backup;     // "none" or "complete"
    QString output;     // read -o: "old", "new", "absent"

    QString describe() const
    {
        QStringList parts;
        parts << QStringLiteral("exit %1").arg(exitCode);
        if (!portLine.isNull())
            parts << QStringLiteral("line \"%1\"").arg(portLine);
        if (!status.isNull())
            parts << QStringLiteral("status %1 changed %2 auditError %3")
                         .arg(status, changed, auditError ? QStringLiteral("set") : QStringLiteral("null"));
        if (!trailEnd.isNull())
            parts << QStringLiteral("trail [%1] %2").arg(newEntries, trailEnd);
        if (!device.isNull())
            parts << QStringLiteral("device %1").arg(device);
        if (!backup.isNull())
            parts << QStringLiteral("backup %1").arg(backup);
        if (!output.isNull())
            parts << QStringLiteral("output %1").arg(output);
        return parts.join(QStringLiteral("; "));
    }
};

struct Scenario
{
    QString name;
    QString command;           // "write", "restore" or "read"
    bool usedState = false;    // the data folder, trail and an earlier backup exist
    bool outputExists = false; // read -o over an existing file
};

Scenario scenarioNamed(const QString& name)
{
    Scenario s;
    s.name = name;
    s.command = name.section(QLatin1Char('-'), 0, 0);
    s.usedState = name.endsWith(QLatin1String("-used")) || s.command == QLatin1String("lock");
    s.outputExists = name == QLatin1String("read-replace");
    if (s.command == QLatin1String("lock"))
        s.command = QStringLiteral("write");
    return s;
}

// ----- the model

// Which phase each counted call of a write or restore is in, from the paths:
// the trail's first open is the inspection's check, its second the "started"
// entry, its third the outcome; calls on the backup folder and its files are
// the backup's.
QVector<Point> classifyWrite(const QVector<Step>& steps, const QString& dataFolder)
{
    const QString trail = dataFolder + QStringLiteral("/audit.jsonl");
    const QString backups = dataFolder + QStringLiteral("/backups");
    QVector<Point> points;
    int trailOpens = 0;
    for (const Step& step : steps) {
        Point p;
        p.step = step;
        const bool onTrail = step.path == trail || step.path == dataFolder;
        if (onTrail) {
            if (step.call == QLatin1String("open") && step.path == trail)
                ++trailOpens;
            p.phase = trailOpens <= 1 ? Phase::TrailCheck : trailOpens == 2 ? Phase::Started : Phase::Outcome;
            if (step.call == QLatin1String("close")) {
                p.harmless = true;
                p.why = trailOpens <= 1 ? QStringLiteral("the check only opened the trail")
                                        : QStringLiteral("the line was synced before the close");
            }
        } else if (step.path == backups) {
            p.phase = Phase::BackupFolder;
        } else {
            p.phase = Phase::Backup;
            p.why = fsfault::harmlessInDurableWrite(step);
            p.harmless = !p.why.isEmpty();
        }
        points.append(p);
    }
    return points;
}

QVector<Point> classifyOutput(const QVector<Step>& steps, const QString& folder)
{
    QVector<Point> points;
    for (const Step& step : steps) {
        Point p;
        p.step = step;
        p.phase = Phase::Output;
        p.why = fsfault::harmlessInDurableWrite(step);
        p.harmless = !p.why.isEmpty() && step.path.startsWith(folder);
        points.append(p);
    }
    return points;
}

// What the port's line adds when the write's outcome did not reach the trail.
const QString kNotInTrail = QStringLiteral("; its outcome is not in the audit trail");

// What a run with `point` failed by `error` shows and keeps.
Seen predict(const Scenario& scenario, const Point& point)
{
    Seen seen;
    if (scenario.command == QLatin1String("read")) {
        const bool fails = !point.harmless;
        seen.exitCode = fails ? 1 : 0;
        seen.portLine = fails ? QStringLiteral("COM5: failed") : QStringLiteral("COM5: saved");
        seen.output = !fails                  ? QStringLiteral("new")
                      : scenario.outputExists ? QStringLiteral("old")
                                              : QStringLiteral("absent");
        return seen;
    }
    const bool restore = scenario.command == QLatin1String("restore");
    // The write done and recorded: what a harmless failure leaves too.
    seen.exitCode = 0;
    seen.portLine = restore ? QStringLiteral("COM5: restored and verified")
                            : QStringLiteral("COM5: written and verified");
    seen.status = QStringLiteral("written");
    seen.changed = QStringLiteral("true");
    seen.auditError = false;
    seen.newEntries = QStringLiteral("started,verified");
    seen.trailEnd = QStringLiteral("whole");
    seen.device = QStringLiteral("new");
    seen.backup = QStringLiteral("complete");
    if (point.harmless)
        return seen;

    const auto refused = [&](const QString& backup) {
        seen.exitCode = 1;
        seen.portLine = QStringLiteral("COM5: refused");
        seen.status = QStringLiteral("refused");
        seen.changed = QStringLiteral("false");
        seen.auditError = true;
        seen.newEntries = QString(QLatin1String(""));
        seen.device = QStringLiteral("old");
        seen.backup = backup;
    };
    switch (point.phase) {
    case Phase::TrailCheck:
        // Nothing touched: the trail could not take an entry.
        refused(QStringLiteral("none"));
        break;
    case Phase::BackupFolder:
    case Phase::Backup:
        // No backup, no write; the trail says the write failed.
        seen.exitCode = 1;
        seen.portLine = QStringLiteral("COM5: failed");
        seen.status = QStringLiteral("failed");
        seen.changed = QStringLiteral("false");
        seen.newEntries = QStringLiteral("failed");
        seen.device = QStringLiteral("old");
        seen.backup = QStringLiteral("none");
        break;
    case Phase::Started:
        // The backup is kept, the device untouched; the trail as it was: a
        // line cut short or not synced is cut off, so no entry claims a write began.
        refused(QStringLiteral("complete"));
        break;
    case Phase::Outcome:
        // The write is done; the trail holds its start only: exit 5, said
        // on the port's own line too.
        seen.exitCode = 5;
        seen.portLine += kNotInTrail;
        seen.auditError = true;
        seen.newEntries = QStringLiteral("started");
        break;
    case Phase::Output:
        break;
    }
    return seen;
}

// ----- running xrlctl

QString shimPath()
{
    return QStringLiteral(XRL_FSFAULT_SHIM);
}

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TestFsFault : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matrix_data();
    void matrix();
    void cleanupTestCase();

private:
    QString dataHome() const { return m_root + QStringLiteral("/data"); }
    QString dataFolder() const { return dataHome() + QStringLiteral("/xrl-config-tool"); }
    QString trailPath() const { return dataFolder() + QStringLiteral("/audit.jsonl"); }
    QString backupFolder() const { return dataFolder() + QStringLiteral("/backups"); }
    QString outputFolder() const { return m_root + QStringLiteral("/out"); }
    QString outputFile() const { return outputFolder() + QStringLiteral("/policy.xrl"); }
    QString faultRoot() const
    {
        return m_scenario.command == QLatin1String("read") ? outputFolder() : dataHome();
    }

    bool resetState(QString& why);
    bool startDevice(QString& why);
    QStringList arguments(bool json) const;
    Run runTool(bool json, const QString& fail, const QString& log = QString(),
                const QString& pause = QString(), const std::function<void()>& atPause = {});
    QVector<Point> enumerate();
    void observeDisk(Seen& seen);

    Scenario m_scenario;
    QTemporaryDir m_dir;
    QString m_root;
    QString m_portsDir;
    std::unique_ptr<SimDevice> m_sim;
    QByteArray m_oldImage;
    QByteArray m_newImage;
    policy::Policy m_newPolicy;
    QString m_newFile;     // what write writes (the new policy)
    QString m_restoreFile; // what restore writes (the new image, raw)
    QByteArray m_oldFileBytes;
    QString m_template; // the data folder of the used state
    QByteArray m_templateTrail;
    QStringList m_templateFiles;
    QVector<Point> m_points;
};

namespace {

QByteArray imageBytes(const PolicyImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

policy::Policy readPolicy(const QString& path)
{
    policy::Policy p;
    QString reason;
    if (!policy::readFile(path, p, reason))
        qWarning("%s: %s", qPrintable(path), qPrintable(reason));
    return p;
}

} // namespace

void TestFsFault::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo::exists(shimPath()), qPrintable(shimPath()));
    m_scenario = scenarioNamed(qEnvironmentVariable("XRL_FSFAULT_SCENARIO", QStringLiteral("write-fresh")));
    m_root = m_dir.path();
    m_portsDir = m_root + QStringLiteral("/ports");
    QVERIFY(QDir().mkpath(m_portsDir));
    QVERIFY(QDir().mkpath(dataHome()));

    const QString examples = QStringLiteral(XRL_SOURCE_DIR "/examples/");
    const policy::Policy oldPolicy = readPolicy(examples + QStringLiteral("office.xrl"));
    m_newPolicy = readPolicy(examples + QStringLiteral("office2.xrl"));
    QCOMPARE(oldPolicy.channelCount, 8);
    QCOMPARE(m_newPolicy.channelCount, 8);
    m_oldImage = imageBytes(policy::toImage(oldPolicy).image);
    m_newImage = imageBytes(policy::toImage(m_newPolicy).image);
    QVERIFY(m_oldImage != m_newImage);
    m_newFile = examples + QStringLiteral("office2.xrl");
    QFile old(examples + QStringLiteral("office.xrl"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    m_oldFileBytes = old.readAll();
    m_restoreFile = m_root + QStringLiteral("/restore/new.bin");
    QVERIFY(QDir().mkpath(QFileInfo(m_restoreFile).absolutePath()));
    QFile raw(m_restoreFile);
    QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write(m_newImage) == m_newImage.size());
    raw.close();

    m_sim = std::make_unique<SimDevice>(m_portsDir);
    m_sim->setChannels(8);
    m_sim->setNoPeripheral();

    // The used state: a data folder left by one earlier write, without faults.
    if (m_scenario.usedState) {
        QString why;
        QVERIFY2(startDevice(why), qPrintable(why));
        const QString saved = m_scenario.command;
        m_scenario.command = QStringLiteral("write");
        const Run first = runTool(false, QString());
        m_scenario.command = saved;
        QVERIFY2(first.exitCode == 0, first.err.constData());
        m_template = m_root + QStringLiteral("/template");
        QVERIFY(fsfault::copyFolder(dataFolder(), m_template));
        QFile trail(trailPath());
        QVERIFY(trail.open(QIODevice::ReadOnly));
        m_templateTrail = trail.readAll();
        QCOMPARE(m_templateTrail.count('\n'), 2);
        m_templateFiles = fsfault::filesBelow(backupFolder());
        QCOMPARE(m_templateFiles.size(), 2);
    }
    m_points = enumerate();
    QVERIFY2(!m_points.isEmpty(), "the shim counted no call: is it preloaded?");
}

void TestFsFault::cleanupTestCase()
{
    if (m_sim)
        m_sim->stop();
}

bool TestFsFault::resetState(QString& why)
{
    for (const QString& folder : {dataHome(), outputFolder()}) {
        QDir(folder).removeRecursively();
        if (!QDir().mkpath(folder)) {
            why = QStringLiteral("cannot make %1").arg(folder);
            return false;
        }
    }
    if (m_scenario.usedState && !fsfault::copyFolder(m_template, dataFolder())) {
        why = QStringLiteral("cannot copy the used state");
        return false;
    }
    if (m_scenario.outputExists) {
        QFile file(outputFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(m_oldFileBytes) != m_oldFileBytes.size()) {
            why = QStringLiteral("cannot write %1").arg(outputFile());
            return false;
        }
    }
    return startDevice(why);
}

bool TestFsFault::startDevice(QString& why)
{
    if (!m_sim->stop()) {
        why = QStringLiteral("the simulator did not stop");
        return false;
    }
    // read -o reads the new policy from the device; the others write it over the old.
    if (!m_sim->preloadPolicyBlock(m_scenario.command == QLatin1String("read") ? m_newImage : m_oldImage)) {
        why = QStringLiteral("cannot preload the device");
        return false;
    }
    if (!m_sim->start()) {
        why = m_sim->errorOutput();
        return false;
    }
    return true;
}

QStringList TestFsFault::arguments(bool json) const
{
    QStringList args;
    if (m_scenario.command == QLatin1String("read"))
        args << QStringLiteral("read") << QStringLiteral("--port") << QStringLiteral("COM5")
             << QStringLiteral("-o") << outputFile();
    else if (m_scenario.command == QLatin1String("restore"))
        args << QStringLiteral("restore") << m_restoreFile << QStringLiteral("--port")
             << QStringLiteral("COM5");
    else
        args << QStringLiteral("write") << m_newFile << QStringLiteral("--port") << QStringLiteral("COM5");
    if (json)
        args << QStringLiteral("--json");
    return args;
}

Run TestFsFault::runTool(bool json, const QString& fail, const QString& log, const QString& pause,
                         const std::function<void()>& atPause)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XRL_PORTS_DIR"), m_portsDir);
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("LD_PRELOAD"), shimPath());
    // The shim runs in front of the sanitizers' runtime (a sanitizer build).
    if (env.contains(QStringLiteral("ASAN_OPTIONS")))
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    env.insert(QStringLiteral("XRL_FSFAULT_ROOT"), faultRoot());
    env.remove(QStringLiteral("XRL_FSFAULT_FAIL"));
    env.remove(QStringLiteral("XRL_FSFAULT_LOG"));
    env.remove(QStringLiteral("XRL_FSFAULT_PAUSE"));
    if (!fail.isEmpty())
        env.insert(QStringLiteral("XRL_FSFAULT_FAIL"), fail);
    if (!log.isEmpty())
        env.insert(QStringLiteral("XRL_FSFAULT_LOG"), log);
    if (!pause.isEmpty())
        env.insert(QStringLiteral("XRL_FSFAULT_PAUSE"), pause);

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(XRLCTL), arguments(json));
    Run run;
    if (!process.waitForStarted(30000))
        return run;
    if (atPause)
        atPause();
    // A bound, not a pause: the lock cases wait 10 s for the trail's lock.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QVector<Point> TestFsFault::enumerate()
{
    QString why;
    if (!resetState(why)) {
        qWarning("%s", qPrintable(why));
        return {};
    }
    const QString log = m_root + QStringLiteral("/enumerate.log");
    QFile::remove(log);
    const Run run = runTool(false, QString(), log);
    if (run.exitCode != 0) {
        qWarning("the run without faults failed (%d): %s", run.exitCode, run.err.constData());
        return {};
    }
    const QVector<Step> steps = fsfault::readLog(log);
    return m_scenario.command == QLatin1String("read") ? classifyOutput(steps, outputFolder())
                                                       : classifyWrite(steps, dataFolder());
}

void TestFsFault::matrix_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("lock"); // "", "started" or "outcome": another program holds the trail's lock
    if (m_scenario.name == QLatin1String("lock")) {
        // The trail's lock held by another program past the append's 10 s bound.
        int trailOpens = 0;
        for (int i = 0; i < m_points.size(); ++i) {
            const Point& p = m_points.at(i);
            if (p.step.call != QLatin1String("flock"))
                continue;
            ++trailOpens;
            const QString which =
                p.phase == Phase::Started ? QStringLiteral("started") : QStringLiteral("outcome");
            QTest::newRow(qPrintable(QStringLiteral("lock-held-at-%1-entry").arg(which)))
                << i << QString() << which;
        }
        return;
    }
    for (int i = 0; i < m_points.size(); ++i) {
        const Point& p = m_points.at(i);
        for (const QString& error : fsfault::errorsFor(p.step)) {
            const QString name =
                phaseName(p.phase) + QLatin1Char('-') + fsfault::rowName(p.step, error, faultRoot());
            QTest::newRow(qPrintable(name)) << i << error << QString();
        }
    }
}

void TestFsFault::observeDisk(Seen& seen)
{
    if (m_scenario.command == QLatin1String("read")) {
        const QStringList files = fsfault::filesBelow(outputFolder());
        QFile file(outputFile());
        if (files.isEmpty()) {
            seen.output = QStringLiteral("absent");
        } else if (files != QStringList{QStringLiteral("policy.xrl")}) {
            seen.output = QStringLiteral("other files: ") + files.join(QLatin1Char(','));
        } else if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            policy::Policy read;
            QString reason;
            if (bytes == m_oldFileBytes)
                seen.output = QStringLiteral("old");
            else if (policy::readFile(outputFile(), read, reason) &&
                     imageBytes(policy::toImage(read).image) == m_newImage)
                seen.output = QStringLiteral("new");
            else
                seen.output = QStringLiteral("torn (%1 bytes)").arg(bytes.size());
        }
        return;
    }

    const QByteArray held = m_sim->policyBlock();
    seen.device = held == m_newImage   ? QStringLiteral("new")
                  : held == m_oldImage ? QStringLiteral("old")
                                       : QStringLiteral("other");

    // The backup: both files of one write, whole, or nothing new at all.
    QStringList added = fsfault::filesBelow(backupFolder());
    for (const QString& earlier : qAsConst(m_templateFiles))
        added.removeOne(earlier);
    if (added.isEmpty()) {
        seen.backup = QStringLiteral("none");
    } else {
        bool complete = added.size() == 2;
        for (const QString& name : qAsConst(added)) {
            const QString path = backupFolder() + QLatin1Char('/') + name;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                complete = false;
                continue;
            }
            const QByteArray bytes = file.readAll();
            if (name.endsWith(QLatin1String(".bin"))) {
                complete = complete && bytes == m_oldImage;
            } else if (name.endsWith(QLatin1String(".xrl"))) {
                policy::Policy kept;
                QString reason;
                complete = complete && policy::readFile(path, kept, reason) &&
                           imageBytes(policy::toImage(kept).image) == m_oldImage;
            } else {
                complete = false;
            }
        }
        seen.backup =
            complete ? QStringLiteral("complete") : QStringLiteral("broken: ") + added.join(QLatin1Char(','));
    }

    // The trail: what was there kept as it was, then whole lines of entries,
    // at most the last one cut short.
    QFile trail(trailPath());
    QByteArray bytes;
    if (trail.open(QIODevice::ReadOnly))
        bytes = trail.readAll();
    if (!bytes.startsWith(m_templateTrail)) {
        seen.newEntries = QStringLiteral("rewritten");
        seen.trailEnd = QStringLiteral("rewritten");
        return;
    }
    QList<QByteArray> lines = bytes.mid(m_templateTrail.size()).split('\n');
    const QByteArray last = lines.takeLast(); // after the last '\n': empty when whole
    seen.trailEnd = last.isEmpty() ? QStringLiteral("whole") : QStringLiteral("torn");
    QStringList outcomes;
    for (const QByteArray& line : qAsConst(lines)) {
        audit::Entry entry;
        outcomes << (audit::Entry::fromJsonLine(line, entry) ? entry.outcome : QStringLiteral("damaged"));
    }
    seen.newEntries = outcomes.join(QLatin1Char(','));
}

void TestFsFault::matrix()
{
    QFETCH(int, index);
    QFETCH(QString, error);
    QFETCH(QString, lock);
    const Point& point = m_points.at(index);
    Seen expected = predict(m_scenario, point);

    const QString fail = error.isEmpty() ? QString() : QStringLiteral("%1:%2").arg(point.step.k).arg(error);
    Seen seen;
    for (const bool json : {false, true}) {
        QString why;
        QVERIFY2(resetState(why), qPrintable(why));

        // Another program holding the trail's lock: from the start (the
        // "started" entry is the first append), or taken while the shim holds
        // the write at the outcome's open, after the halves.
        int holder = -1;
        QString pause;
        std::function<void()> atPause;
        const QString fifos = m_root + QStringLiteral("/pause");
        const auto takeLock = [&] {
            holder = ::open(QFile::encodeName(trailPath()).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
            if (holder >= 0)
                ::flock(holder, LOCK_EX);
        };
        if (lock == QLatin1String("started")) {
            takeLock();
            QVERIFY(holder >= 0);
        } else if (lock == QLatin1String("outcome")) {
            QDir(fifos).removeRecursively();
            QVERIFY(QDir().mkpath(fifos));
            QVERIFY(::mkfifo(QFile::encodeName(fifos + QStringLiteral("/reached")).constData(), 0600) == 0);
            QVERIFY(::mkfifo(QFile::encodeName(fifos + QStringLiteral("/resume")).constData(), 0600) == 0);
            pause = QStringLiteral("%1:%2").arg(point.step.k).arg(fifos);
            atPause = [&] {
                // Waits (bounded) for the shim to reach the outcome's flock,
                // takes the lock, then lets the write go on.
                const int reached = ::open(QFile::encodeName(fifos + QStringLiteral("/reached")).constData(),
                                           O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                pollfd wait{reached, POLLIN, 0};
                const bool there = reached >= 0 && ::poll(&wait, 1, 60000) == 1;
                if (reached >= 0)
                    ::close(reached);
                if (there)
                    takeLock();
                const int resume = ::open(QFile::encodeName(fifos + QStringLiteral("/resume")).constData(),
                                          O_WRONLY | O_CLOEXEC);
                if (resume >= 0)
                    ::close(resume);
            };
        }
        const Run run = runTool(json, fail, QString(), pause, atPause);
        if (holder >= 0)
            ::close(holder);

        Seen now;
        now.exitCode = run.exitCode;
        if (json) {
            const QJsonObject doc = QJsonDocument::fromJson(run.out).object();
            const QJsonObject port = doc.value(QStringLiteral("ports")).toArray().at(0).toObject();
            QCOMPARE(doc.value(QStringLiteral("exitCode")).toInt(-1), run.exitCode);
            seen.exitCode = run.exitCode;
            if (m_scenario.command != QLatin1String("read")) {
                seen.status = port.value(QStringLiteral("status")).toString();
                const QJsonValue changed = port.value(QStringLiteral("changed"));
                seen.changed = changed.isNull()   ? QStringLiteral("null")
                               : changed.toBool() ? QStringLiteral("true")
                                                  : QStringLiteral("false");
                seen.auditError = !port.value(QStringLiteral("auditError")).isNull();
                // The document's own "changed" says what the port's says.
                QCOMPARE(doc.value(QStringLiteral("changed")).toBool(), changed.toBool() || changed.isNull());
            }
        } else {
            const QString line = QString::fromUtf8(run.out).section(QLatin1Char('\n'), 0, 0);
            // The port line up to its details (the backup's name, the rules saved).
            seen.portLine = line.section(QStringLiteral(" ("), 0, 0);
            if (line.contains(kNotInTrail + QStringLiteral(": ")) && !seen.portLine.endsWith(kNotInTrail))
                seen.portLine += kNotInTrail;
            if (seen.portLine.startsWith(QLatin1String("COM5: ")) &&
                line.contains(QLatin1String(" saved in ")))
                seen.portLine = QStringLiteral("COM5: saved");
            if (run.exitCode != 0) {
                // The reason is said on stderr, naming the file or the trail.
                QVERIFY2(!run.err.trimmed().isEmpty(), "a failure without a reason on stderr");
            }
            if (run.exitCode != 0 && m_scenario.command == QLatin1String("read"))
                QVERIFY2(run.err.contains("Couldn't save File"),
                         run.err.constData() + QByteArray(" | ") + run.out);
        }
        Seen disk;
        observeDisk(disk);
        // Both runs leave the same: the JSON run's disk is compared, the text run's must match it.
        if (!json) {
            seen.device = disk.device;
            seen.backup = disk.backup;
            seen.newEntries = disk.newEntries;
            seen.trailEnd = disk.trailEnd;
            seen.output = disk.output;
        } else {
            QCOMPARE(disk.describe(), [&] {
                Seen same = disk;
                same.device = seen.device;
                same.backup = seen.backup;
                same.newEntries = seen.newEntries;
                same.trailEnd = seen.trailEnd;
                same.output = seen.output;
                return same.describe();
            }());
        }
        if (!json && run.exitCode != expected.exitCode)
            qInfo("stderr: %s", run.err.constData());

        // A later entry never glues itself to a cut line: it reads back whole.
        if (m_scenario.command != QLatin1String("read") && QFileInfo::exists(trailPath())) {
            audit::Entry marker = audit::newEntry();
            marker.id = audit::newId();
            marker.tool = QStringLiteral("test");
            marker.action = QStringLiteral("write");
            marker.outcome = QStringLiteral("verified");
            QString reason;
            QVERIFY2(audit::append(marker, reason, trailPath()), qPrintable(reason));
            audit::Reader reader(trailPath());
            QVERIFY2(reader.open(reason), qPrintable(reason));
            audit::Entry entry;
            QString lastId;
            while (reader.next(entry))
                lastId = entry.id;
            QCOMPARE(lastId, marker.id);
            QCOMPARE(reader.damagedLines().size(), disk.trailEnd == QLatin1String("torn") ? 1 : 0);
        }
    }
    if (m_scenario.command == QLatin1String("read")) {
        expected.status.clear();
        seen.status.clear();
    }
    QCOMPARE(seen.describe(), expected.describe());
}

QTEST_GUILESS_MAIN(TestFsFault)
#include "tst_fsfault.moc"
