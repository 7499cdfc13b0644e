// xrlctl info: the channel count and the attached USB device, on one port or
// on every present one.

#include "xrlctltest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <sys/resource.h>

class TestXrlctlInfo : public XrlctlTest
{
    Q_OBJECT

private slots:
    void infoReportsTheAttachedDevice_data()
    {
        QTest::addColumn<QString>("peripheral"); // empty: nothing attached
        QTest::addColumn<QStringList>("interfaces");
        QTest::addColumn<QString>("line");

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
        const Run byPath =
            xrlctl({"info", "--port", QFileInfo(sim->linkPath()).canonicalFilePath(), "--json"});
        QVERIFY2(byPath.exitCode == 0, qPrintable(byPath.describe()));
        const QJsonObject result = portResult(byPath.json(), "COM5");
        QCOMPARE(result.value("channelCount").toInt(), 8);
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

    // A USB device chooses its own serial string: a line break and escape
    // sequences in it are shown escaped, never forging a line or driving the terminal.
    void deviceTextIsShownEscaped()
    {
        SimDevice* sim = startSim(5, 4, QByteArray(),
                                  {QStringLiteral("--peripheral 03:01:01:046d:c31c:4910:X\nCOM9: written and verified\x1b[2J")});
        QVERIFY(sim);
        const Run info = xrlctl({"info", "--port", "5"});
        QVERIFY2(info.exitCode == 0, qPrintable(info.describe()));
        QCOMPARE(info.out.trimmed().split('\n').size(), 1);
        QVERIFY2(info.out.contains("serial X\\nCOM9: written and verified\\x1b[2J"), qPrintable(info.describe()));
        QVERIFY(!info.out.contains('\x1b'));
        // The guard's refusal carries the serial too.
        policy::Policy p;
        p.channelCount = 4;
        p.whiteList << rule({"08", "*", "*", "*", "*", "*", "*"}, {true, true, true, true});
        const Run write = xrlctl({"write", policyFile(QStringLiteral("p.xrl"), p), "--port", "5"});
        QVERIFY2(write.exitCode == 1 && write.err.contains("X\\nCOM9"), qPrintable(write.describe()));
        QVERIFY(!write.err.contains('\x1b'));
        QCOMPARE(write.out.trimmed(), QByteArray("COM5: refused"));
    }

    // A fleet larger than the open-file limit: 1,600 ports under a limit of
    // 1,024 files, each attempted, the whole run ending with its document.
    // Most entries lead to /dev/null, a character device that is no line (its
    // open fails at once: it is no terminal); two are devices that answer.
    void manyPortsWithinTheOpenFileLimit_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("info") << QStringList{"info"};
        QTest::newRow("write") << QStringList{"write", "policy.xrl", "--no-backup"};
    }

    void manyPortsWithinTheOpenFileLimit()
    {
        QFETCH(QStringList, command);
        constexpr int kDeadEntries = 1600;
        const QString prlimit = QStandardPaths::findExecutable(QStringLiteral("prlimit"));
        QVERIFY2(!prlimit.isEmpty(), "prlimit (util-linux) is missing");
        for (int n = 1; n <= kDeadEntries; ++n) {
            const QString entry = QDir(portsDir()).filePath(QStringLiteral("COM%1").arg(n));
            QVERIFY(QFile::link(QStringLiteral("/dev/null"), entry));
        }
        QVERIFY(startSim(kDeadEntries + 1) && startSim(kDeadEntries + 2));
        if (command.contains("policy.xrl"))
            command.replace(command.indexOf("policy.xrl"), policyFile("policy.xrl", policyA()));

        const Run run = runProgram(prlimit, QStringList{"--nofile=1024:1024", "--", QStringLiteral(XRLCTL)} +
                                                command + QStringList{"--all", "--json"});
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe().left(4000)));
        QVERIFY2(!run.err.contains("Too many open files"), run.err.left(2000).constData());
        QJsonParseError error{};
        const QJsonObject document = QJsonDocument::fromJson(run.out, &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
        const QJsonArray ports = document.value("ports").toArray();
        QCOMPARE(ports.size(), kDeadEntries + 2);
        QSet<QString> seen;
        for (const QJsonValue& value : ports) {
            const QJsonObject port = value.toObject();
            seen << port.value("port").toString();
            const bool answers = port.value("number").toInt() > kDeadEntries;
            QVERIFY2(port.value("ok").toBool() == answers, qPrintable(port.value("port").toString()));
            QVERIFY2(answers || !port.value("error").toString().isEmpty(),
                     qPrintable(port.value("port").toString()));
        }
        QCOMPARE(seen.size(), kDeadEntries + 2);
    }

    // Entries that open but are no serial line (links to /dev/null and
    // /dev/zero) fail at once with what they are, beside a simulator that is
    // read; under a small open-file limit the pool keeps its minimum of ports
    // at once (said by -v) and every port still gets its answer.
    void entriesThatAreNoSerialLineFailWithTheirReason_data()
    {
        QTest::addColumn<int>("openFiles"); // the child's RLIMIT_NOFILE (soft)
        QTest::addColumn<int>("hardLimit"); // and its hard limit
        QTest::addColumn<int>("limitSeen"); // the limit xrlctl works under, as -v says
        QTest::addColumn<int>("atOnce");    // ports worked on at once, as -v says
        QTest::newRow("usual limit of 1024 files") << 1024 << 1024 << 1024 << 9;
        QTest::newRow("limit of 40 files") << 40 << 40 << 40 << 4;
        QTest::newRow("limit of 24 files") << 24 << 24 << 24 << 4;
        // A soft limit below the hard one is raised to what the largest pool
        // needs (1,024 ports of 8 files after 64), or to the hard limit.
        // (The hard limits are this run's own at most: only a privileged run may raise one.)
        struct rlimit own = {};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &own) == 0);
        const int ownHard =
            own.rlim_max == RLIM_INFINITY ? 1 << 20 : int(qMin<rlim_t>(own.rlim_max, 1 << 20));
        const int large = qMin(20000, ownHard);
        const int small = qMin(2000, ownHard);
        QTest::newRow("soft 1024 raised to the pool's 8256 under a larger hard limit")
            << 1024 << large << qMin(8256, large) << 9;
        QTest::newRow("soft 40 raised to a hard limit of 2000")
            << 40 << small << small << (small >= 136 ? 9 : 4);
    }

    void entriesThatAreNoSerialLineFailWithTheirReason()
    {
        QFETCH(int, openFiles);
        QFETCH(int, hardLimit);
        QFETCH(int, limitSeen);
        QFETCH(int, atOnce);
        // COM1-COM4 and COM6-COM9 are not lines; COM5 is the simulated switch.
        QMap<int, QString> dead;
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
        const Run run = runProgram(prlimit, {QStringLiteral("--nofile=%1:%2").arg(openFiles).arg(hardLimit),
                                             "--", QStringLiteral(XRLCTL), "info", "--all", "--json", "-v"});
        QVERIFY2(run.exitCode == 1, qPrintable(run.describe()));
        QVERIFY2(
            QRegularExpression(QStringLiteral("^ports: 9, worked on at once: %1 \\(open-file limit: %2\\)$")
                                   .arg(atOnce)
                                   .arg(limitSeen),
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
        for (auto it = dead.cbegin(); it != dead.cend(); ++it)
            QVERIFY2(!run.err.contains(QStringLiteral("COM%1: get-").arg(it.key()).toUtf8()),
                     qPrintable(run.describe()));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlInfo)
#include "tst_xrlctl_info.moc"
