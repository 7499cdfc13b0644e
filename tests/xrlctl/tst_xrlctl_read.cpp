// xrlctl read: where the policy a device holds is saved.

#include "xrlctltest.h"

#include "policy/policyimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

class TestXrlctlRead : public XrlctlTest
{
    Q_OBJECT

private slots:
    // -o replaces only a regular file; "-" is standard output.
    void readOutputTargets_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("symbolic-link") << "link";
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
        else if (kind == "link")
            QVERIFY(QFile::link(path(QStringLiteral("real.xrl")), target));
        else
            target = QStringLiteral("-");
        const Run run = xrlctl({"read", "--port", "5", "-o", target});
        if (kind == "-") {
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            QCOMPARE(run.out, policy::toJson(policy::fromImage(policy::toImage(policyA()).image, 4)));
            return;
        }
        QVERIFY2(run.exitCode == 1 && run.err.contains("Couldn't save File"), qPrintable(run.describe()));
        QVERIFY(!run.err.contains("COM5")); // refused before the device was read
        QCOMPARE(QFileInfo(target).isSymLink(), kind == "link");
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("real.xrl"))));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlRead)
#include "tst_xrlctl_read.moc"
