// xrlctl ports: the present COM ports, each once under its name.

#include "xrlctltest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

class TestXrlctlPorts : public XrlctlTest
{
    Q_OBJECT

private slots:
    void portsListsTheSimulatedDevices()
    {
        SimDevice* a = startSim(5);
        SimDevice* b = startSim(12);
        QVERIFY(a && b);
        const Run run = xrlctl({"ports", "--json"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
        const QJsonArray ports = run.json().value("ports").toArray();
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports.at(0).toObject().value("port").toString(), QStringLiteral("COM12"));
        QCOMPARE(ports.at(1).toObject().value("port").toString(), QStringLiteral("COM5"));
        QCOMPARE(ports.at(1).toObject().value("device").toString(),
                 QFileInfo(a->linkPath()).canonicalFilePath());
        QCOMPARE(ports.at(1).toObject().value("number").toInt(), 5);

        // --all is every one of them.
        const Run all = xrlctl({"info", "--all"});
        QVERIFY2(all.exitCode == 0, qPrintable(all.describe()));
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
        QTest::newRow("lower-case-entry") << QStringList{"com32"} << QStringList{"COM5 COM5", "COM32 com32"};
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
        for (const QString& entry : entries)
            QVERIFY2(QFile::link(device, QDir(portsDir()).filePath(entry)), qPrintable(entry));

        const Run text = xrlctl({"ports"});
        QVERIFY2(text.exitCode == 0, qPrintable(text.describe()));
        QStringList expectedLines;
        for (const QString& port : listed)
            expectedLines << QStringLiteral("%1 %2 ()").arg(port.section(' ', 0, 0), device);
        QCOMPARE(QString::fromUtf8(text.out).split('\n', Qt::SkipEmptyParts), expectedLines);

        const Run json = xrlctl({"ports", "--json"});
        QVERIFY2(json.exitCode == 0, qPrintable(json.describe()));
        QStringList got;
        for (const QJsonValue& value : json.json().value("ports").toArray()) {
            const QJsonObject port = value.toObject();
            QVERIFY2(QRegularExpression("^COM[1-9][0-9]*$").match(port.value("port").toString()).hasMatch(),
                     qPrintable(port.value("port").toString()));
            QCOMPARE(port.value("number").toInt(), port.value("port").toString().mid(3).toInt());
            got << port.value("port").toString() + ' ' + QFileInfo(port.value("entry").toString()).fileName();
        }
        QCOMPARE(got, listed);
    }
};

QTEST_GUILESS_MAIN(TestXrlctlPorts)
#include "tst_xrlctl_ports.moc"
