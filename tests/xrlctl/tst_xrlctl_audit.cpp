// xrlctl audit: the trail of writes, filtered, and a trail that cannot be read.

#include "xrlctltest.h"

#include "device/auditlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

// Checks the audit command from both ends: first real writes to simulated ports fill the trail and
// filters narrow what is listed, then the trail path is replaced by something hostile to a plain
// read, or by a file with a cut-off line. Qt Test runs each slot once per row of its _data
// partner. Every row needs an audit path with nothing at it, since leftover entries would lengthen
// the lists and both mkfifo and link fail on an existing path.
class TestXrlctlAudit : public XrlctlTest
{
    Q_OBJECT

private slots:
    void auditFilters_data()
    {
        QTest::addColumn<QStringList>("filter");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("ports");

        QTest::newRow("all") << QStringList{} << 0 << QStringList{"COM5", "COM6"};
        QTest::newRow("one-port") << QStringList{"--port", "6"} << 0 << QStringList{"COM6"};
        // Dates are worked out from today, so entries written during the run fall after this bound
        // whenever the test is run.
        QTest::newRow("since-yesterday")
            << QStringList{"--since", QDate::currentDate().addDays(-1).toString(Qt::ISODate)} << 0
            << QStringList{"COM5", "COM6"};
        // A filter that matches nothing is still a success with an empty list; only a date that
        // cannot be parsed, as in the next row, gives 2.
        QTest::newRow("since-tomorrow")
            << QStringList{"--since", QDate::currentDate().addDays(1).toString(Qt::ISODate)} << 0
            << QStringList{};
        QTest::newRow("since-not-a-date") << QStringList{"--since", "last week"} << 2 << QStringList{};
    }

    void auditFilters()
    {
        QFETCH(QStringList, filter);
        QFETCH(int, exitCode);
        QFETCH(QStringList, ports);

        QVERIFY(startSim(5) && startSim(6, 8));
        const QString file = policyFile(QStringLiteral("a.xrl"), policyA());
        // COM5 takes it, COM6 (eight channels) refuses it: both are in the trail.
        const Run write = xrlctl({"write", file, "--port", "5,6", "--no-backup"});
        // One refused port is enough to make the whole write exit with 1, though COM5 was written.
        QCOMPARE(write.exitCode, 1);

        const Run run = xrlctl(QStringList{"audit", "--json"} + filter);
        QVERIFY2(run.exitCode == exitCode, qPrintable(run.describe()));
        QStringList seen;
        // A missing "entries" value turns into an empty array, so a row that expects no ports
        // skips the loop.
        const QJsonArray entries = run.json().value("entries").toArray();
        for (const QJsonValue& value : entries) {
            const QJsonObject e = value.toObject();
            seen << e.value("port").toString();
            QCOMPARE(e.value("tool").toString(), QStringLiteral("xrlctl"));
            QCOMPARE(e.value("action").toString(), QStringLiteral("write"));
            QCOMPARE(e.value("outcome").toString(), e.value("port").toString() == QLatin1String("COM5")
                                                        ? QStringLiteral("verified")
                                                        : QStringLiteral("refused"));
            // toString() gives a null string for an absent key too, so this holds whether
            // backupPath is left out or empty.
            QCOMPARE(e.value("backupPath").toString(), QString());
        }
        // Sorted because the order of the two entries is not what is being tested.
        seen.sort();
        QCOMPARE(seen, ports);
    }

    // xrlctl audit reads only a regular file, as a stream, and names damaged lines.
    void auditReadsOnlyARegularTrail_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("fifo") << "fifo" << 1 << "is not a regular file";
        QTest::newRow("link-to-dev-zero") << "zero" << 1 << "is a symbolic link";
        QTest::newRow("torn-line") << "torn" << 1 << "line 2 of";
    }

    void auditReadsOnlyARegularTrail()
    {
        QFETCH(QString, kind);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        // Neither mkfifo nor link creates parent directories.
        QVERIFY(QDir().mkpath(QFileInfo(auditFile()).absolutePath()));
        if (kind == "fifo") {
            // Nobody writes to this fifo, so a plain blocking open for reading would hang instead
            // of reporting an error.
            QCOMPARE(::mkfifo(QFile::encodeName(auditFile()).constData(), 0600), 0);
        } else if (kind == "zero") {
            // /dev/zero never reaches an end, so reading it whole would not finish.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), auditFile()));
        } else {
            audit::Entry entry = audit::newEntry();
            entry.tool = QStringLiteral("xrlctl");
            entry.outcome = QStringLiteral("verified");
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
        QCOMPARE(json.json().value("damagedLines").toArray(), QJsonArray{2});
        QCOMPARE(json.json().value("entries").toArray().size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestXrlctlAudit)
#include "tst_xrlctl_audit.moc"
