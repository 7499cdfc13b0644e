// xrlctl write: a policy file into devices, the lock-out guard, the audit trail
// first, and what a signal, a closed output or a full disk does to a write.

#include "xrlctltest.h"

#include "device/auditlog.h"
#include "device/deviceprotocol.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

class TestXrlctlWrite : public XrlctlTest
{
    Q_OBJECT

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
        QTest::newRow("admitted") << keyboard << QStringList() << false << 0 << QString() << true;
        QTest::newRow("no-white-rule-matches") << other << QStringList() << false << 1
                                               << "The input device attached to the switch, 046d:c31c "
                                                  "(keyboard, serial KB1), would no longer be "
                                                  "admitted on any channel (1 to 4): it matches no "
                                                  "white-list rule. Nothing was written; --force "
                                                  "writes anyway."
                                               << false;
        QTest::newRow("no-white-rule-matches-forced") << other << QStringList() << true << 0 << QString() << true;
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
        QCOMPARE(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), written);
        QCOMPARE(sim->policyBlock() == imageOf(p), written);
    }

    void parallelWriteOneDeviceStops_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("badLine");
        QTest::addColumn<QString>("badError");
        QTest::addColumn<bool>("firstHalfStored");
        QTest::addColumn<int>("exitCode");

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

        const Run run = xrlctl({"write", file, "--port", "5", "--port", "COM6,COM7"});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines.at(0).startsWith("COM5: written and verified (backup "), qPrintable(run.describe()));
        QCOMPARE(QString::fromUtf8(lines.at(1)), badLine);
        QVERIFY2(lines.at(2).startsWith("COM7: written and verified (backup "), qPrintable(run.describe()));
        QVERIFY2(run.err.contains(badError.toUtf8()), qPrintable(run.describe()));

        QCOMPARE(good1->policyBlock(), imageOf(policyA()));
        QCOMPARE(good2->policyBlock(), imageOf(policyA()));
        QByteArray expectedBad = erased();
        if (firstHalfStored)
            expectedBad.replace(0, kPolicyImageChunkSize, imageOf(policyA()).left(kPolicyImageChunkSize));
        QCOMPARE(bad->policyBlock().left(kPolicyImageChunkSize), expectedBad.left(kPolicyImageChunkSize));
        if (!firstHalfStored)
            QCOMPARE(bad->policyBlock(), erased());

        // The audit trail says how each ended.
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        QCOMPARE(entries.size(), 3);
        QStringList outcomes;
        for (const audit::Entry& e : entries)
            outcomes << QStringLiteral("COM%1 %2").arg(e.port).arg(e.outcome);
        outcomes.sort();
        QCOMPARE(outcomes, QStringList({"COM5 verified", exitCode == 4 ? "COM6 unknown" : "COM6 failed",
                                        "COM7 verified"}));
    }

    void writeFailuresInTheWindowsWords_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("firstHalfStored");
        QTest::addColumn<QString>("auditOutcome");

        QTest::newRow("acknowledged-but-not-stored")
            << QStringList{"--lose-writes"} << "COM5: failed after the write; not verified"
            << "COM5: The device does not hold the policy just written: block 0 differs. Write it again."
            << false << "failed";
        QTest::newRow("second-half-not-stored")
            << QStringList{"--lose-writes", "--fault-skip set-data=1"}
            << "COM5: failed after the write; not verified"
            << "COM5: The device does not hold the policy just written: block 8 differs. Write it again."
            << true << "failed";
        QTest::newRow("already-registered") << QStringList{"--ack set-data=0x18"} << "COM5: failed"
                                            << "COM5: Configuration file failed to load. Error : "
                                               "ALREADY_REGISTERED detected in COM response on "
                                               "PROD_SET_DATA"
                                            << false << "refused";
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
        QCOMPARE(entries.first().reason, error.mid(QStringLiteral("COM5: ").size()));
    }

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
        QTest::newRow("check-wins-over-if-changed")
            << "--check --if-changed" << false << 3 << "would-change" << false;
        QTest::newRow("plain-write-same") << "" << true << 0 << "written" << true;
    }

    void ifChangedAndCheck()
    {
        QFETCH(QString, mode);
        QFETCH(bool, deviceHoldsPolicy);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        QFETCH(bool, written);

        const QByteArray before = deviceHoldsPolicy ? imageOf(policyA()) : imageOf(policyB());
        SimDevice* sim = startSim(5, 4, before);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());

        QStringList args{"write", file, "--port", "COM5", "--json"};
        args << mode.split(' ', Qt::SkipEmptyParts);
        const Run run = xrlctl(args);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        const QJsonObject document = run.json();
        QCOMPARE(document.value("exitCode").toInt(), exitCode);
        const QJsonObject result = portResult(document, "COM5");
        QCOMPARE(result.value("status").toString(), status);
        QCOMPARE(document.value("changed").toBool(), status != QLatin1String("unchanged"));
        QCOMPARE(result.value("beforeSha256").toString().isEmpty(), false);

        QCOMPARE(sim->policyBlock(), written ? imageOf(policyA()) : before);
        QCOMPARE(sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")), written);
        // A backup and an audit entry exactly when something was written.
        QCOMPARE(result.value("backup").isObject(), written);
        QCOMPARE(entryNames(backupsDir()).size(), written ? 2 : 0);
        QCOMPARE(audit::readAll(auditFile()).size(), written ? 1 : 0);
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
        p.blackList << rule({"ff", "*", "*", "*", "*", "*", "*"}); // "no vendor-specific devices", as read
        const QString file = policyFile(QStringLiteral("ff.xrl"), p);
        const QString image = path(QStringLiteral("ff.bin"));
        QVERIFY(writeBytes(image, imageOf(p)));
        SimDevice* sim = startSim(5, 4, QByteArray(), {"--peripheral 03:01:01:046d:c31c:4910:KB1"});
        QVERIFY(sim);

        args.replaceInStrings(QStringLiteral("FILE"), file);
        args.replaceInStrings(QStringLiteral("BACKUP"), image);
        const Run run = xrlctl(args + QStringList{"--port", "5"});
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QCOMPARE(sim->policyBlock(), written ? imageOf(p) : erased());
        if (!written)
            QVERIFY2(run.err.contains(
                         "would no longer be admitted on any channel (1 to 4): it matches black-list rule 1"),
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
        QVERIFY(QDir().mkpath(QFileInfo(auditFile()).absolutePath()));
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
        // Where the trail is kept, and what mends it.
        QVERIFY2(refused.err.contains(("It is kept in " + QFileInfo(auditFile()).absolutePath() +
                                       ": free space on that disk, or make that folder yours")
                                          .toUtf8()),
                 qPrintable(refused.describe()));
        QCOMPARE(QString::fromUtf8(refused.out.trimmed()), QStringLiteral("COM5: refused"));
        QCOMPARE(sim->policyBlock(), erased());
        // Asked for, a write without an entry goes ahead, and says so.
        const Run allowed = xrlctl({"write", file, "--port", "5", "--no-audit"});
        QVERIFY2(allowed.exitCode == 0, qPrintable(allowed.describe()));
        QVERIFY2(allowed.err.contains("not recorded in the audit trail (--no-audit)"), qPrintable(allowed.describe()));
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("elsewhere.jsonl"))));
    }

    // A signal during a write: the half in flight is finished, the write stops
    // there and says so in the trail; SIGKILL leaves the started entry, which
    // the audit command shows as a write whose outcome is unknown.
    void signalsDuringAWrite_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("exitCode"); // -1: killed
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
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
        QVERIFY(readBytes(auditFile()).contains("\"started\""));
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        QVERIFY(process.waitForFinished(30000));
        if (exitCode < 0) {
            QCOMPARE(process.exitStatus(), QProcess::CrashExit);
            const Run audit = xrlctl({"audit"});
            QVERIFY2(audit.out.contains("outcome unknown: read the device"), qPrintable(audit.describe()));
            return;
        }
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        QVERIFY(process.readAllStandardOutput().contains("COM5: interrupted"));
        QCOMPARE(sim->policyBlock().left(kPolicyImageChunkSize), imageOf(policyA()).left(kPolicyImageChunkSize));
        QCOMPARE(sim->policyBlock().mid(kPolicyImageChunkSize), erased().mid(kPolicyImageChunkSize));
        const QList<audit::Entry> entries = audit::readAll(auditFile());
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

        const struct
        {
            const char* name;
            int number;
        } caught[] = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
        for (const auto& c : caught) {
            QTest::addRow("%s-during-the-inspection", c.name)
                << c.number << "inspection" << 128 + c.number << "old"
                << "COM5: interrupted" << QString() << false;
            QTest::addRow("%s-between-the-halves", c.name)
                << c.number << "between-halves" << 128 + c.number << "first-half"
                << "COM5: interrupted"
                << "interrupted" << false;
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
        if (moment == "between-halves")
            faults = QStringList{"--delay set-data=850"};
        else if (moment == "outcome-wait")
            faults = QStringList{"--delay set-data=400", "--delay get-data=100"};
        SimDevice* sim = startSim(5, 4, QByteArray(), faults);
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        // The inspection reads what the device holds for the backup.
        QStringList args{"write", file, "--port", "5"};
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
            lock = std::make_unique<TrailLock>(auditFile());
            QVERIFY(lock->holds());
            // ... and the signal comes once both halves are in the device.
            QTRY_VERIFY_WITH_TIMEOUT(readBackBegan(sim->errorOutput()), 30000);
        }
        QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        if (twice) {
            // Two signals sent at once would be one: the second follows the first's taking.
            QTRY_VERIFY_WITH_TIMEOUT(!signalPending(process.processId(), signal), 30000);
            QCOMPARE(::kill(pid_t(process.processId()), signal), 0);
        }
        QVERIFY(process.waitForFinished(30000));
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
        if (held == "old")
            QCOMPARE(block, erased());
        else if (held == "new")
            QCOMPARE(block, written);
        else
            QCOMPARE(block, written.left(kPolicyImageChunkSize) + erased().mid(kPolicyImageChunkSize));

        const QList<audit::Entry> entries = audit::readAll(auditFile());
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
        std::vector<QByteArray> storage;
        for (const QString& text :
             QStringList{QStringLiteral(XRLCTL), "-v", "write", file, "--port", "5", "--no-backup"})
            storage.push_back(QFile::encodeName(text));
        const size_t argc = storage.size();
        for (const QString& text : env.toStringList())
            storage.push_back(text.toLocal8Bit());
        std::vector<char*> argv;
        std::vector<char*> envp;
        for (size_t i = 0; i < storage.size(); ++i)
            (i < argc ? argv : envp).push_back(storage[i].data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        int channel[2];
        QCOMPARE(::pipe2(channel, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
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
        while (!first.endsWith('\n') && ::read(channel[0], &c, 1) == 1)
            first.append(c);
        ::close(channel[0]);
        // -v's first line: the pool, said before the first exchange.
        QVERIFY2(first.startsWith("ports: 1, worked on at once: 1"), first.constData());
        QVERIFY(!sim->errorOutput().contains(QStringLiteral("rx PROD_SET_DATA")));
        lock.reset();
        int status = 0;
        // Reaped once: the macro asks again after its loop.
        bool ended = false;
        QTRY_VERIFY_WITH_TIMEOUT(ended || (ended = ::waitpid(pid, &status, WNOHANG) == pid), 60000);
        QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));
        const QList<audit::Entry> entries = audit::readAll(auditFile());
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
        QTRY_VERIFY_WITH_TIMEOUT(readBytes(auditFile()).contains("\"started\""), 30000);
        TrailLock lock(auditFile());
        QVERIFY(lock.holds());
        QVERIFY(process.waitForFinished(60000));
        const QByteArray out = process.readAllStandardOutput();
        const QByteArray err = process.readAllStandardError();
        const QString describe = QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
                                     .arg(process.exitCode())
                                     .arg(QString::fromUtf8(out), QString::fromUtf8(err));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 5,
                 qPrintable(describe));
        const QString held =
            QStringLiteral("another program has held the lock of %1 for 10 s").arg(auditFile());
        if (json) {
            const QJsonObject document = QJsonDocument::fromJson(out).object();
            QCOMPARE(document.value("exitCode").toInt(), 5);
            const QJsonObject port = portResult(document, QStringLiteral("COM5"));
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
        QCOMPARE(lines.size(), 2);
        // Room for the started entry and half of the outcome's.
        const qint64 limit = before.size() + lines.at(0).size() + 1 + lines.at(1).size() / 2;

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
        QCOMPARE(sim->policyBlock(), imageOf(policyB()));

        // The started entry stands whole, and nothing of the outcome's.
        const QByteArray after = readBytes(auditFile());
        QVERIFY(after.startsWith(before));
        QCOMPARE(after.size(), before.size() + lines.at(0).size() + 1);
        QVERIFY(after.endsWith('\n'));
        audit::Entry started;
        QVERIFY(audit::Entry::fromJsonLine(trailLines(after).last(), started));
        QCOMPARE(started.outcome, QStringLiteral("started"));

        const Run again = xrlctl({"write", fileA, "--port", "5", "--no-backup"});
        QVERIFY2(again.exitCode == 0, qPrintable(again.describe()));
        const Run audit = xrlctl({"audit", "--json"});
        QVERIFY2(audit.exitCode == 0, qPrintable(audit.describe()));
        QCOMPARE(audit.json().value("damagedLines").toArray(), QJsonArray());
        QStringList outcomes;
        for (const QJsonValue& entry : audit.json().value("entries").toArray())
            outcomes << entry.toObject().value("outcome").toString();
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
        QTRY_VERIFY_WITH_TIMEOUT(sim->errorOutput().contains(QStringLiteral("rx GET_DATA")), 30000);
        QCOMPARE(::kill(pid_t(process.processId()), SIGINT), 0);
        QVERIFY(process.waitForFinished(30000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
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
        SimDevice* sim = startSim(5, 4, QByteArray(),
                                  {QStringLiteral("--delay set-data=%1").arg(delayMs), "--fault-times set-data=1"});
        QVERIFY(sim);
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        const Run run = xrlctl({"write", file, "--port", "5", "--json"});
        QVERIFY2(run.exitCode == 4, qPrintable(run.describe()));
        const QJsonObject port = QJsonDocument::fromJson(run.out).object().value("ports").toArray().at(0).toObject();
        QCOMPARE(port.value("status").toString(), QStringLiteral("unknown"));
        QCOMPARE(port.value("changed").toBool(), true);
        QCOMPARE(port.value("held").toString(), QStringLiteral("other"));
        QVERIFY2(port.value("error").toString().contains("the device holds neither the new policy nor the one before"),
                 qPrintable(run.describe()));
        QCOMPARE(sim->policyBlock().left(kPolicyImageChunkSize), imageOf(policyA()).left(kPolicyImageChunkSize));
        QCOMPARE(audit::readAll(auditFile()).value(0).outcome, QStringLiteral("unknown"));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlWrite)
#include "tst_xrlctl_write.moc"
