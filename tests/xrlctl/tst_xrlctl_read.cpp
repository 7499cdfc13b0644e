// xrlctl read: where the policy a device holds is saved.

#include "xrlctltest.h"

#include "policy/policyimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

// Runs xrlctl read against a simulated four-channel device holding policy A and checks where the
// saved policy lands for each kind of -o target. A data row names only the kind; the test builds
// that target on disk, runs the command once and then follows one of three paths: standard output,
// a regular file reached through a link, or a refusal. A refusal has to come before the device is
// read, which is judged from the error text not mentioning the port.
class TestXrlctlRead : public XrlctlTest
{
    Q_OBJECT

private slots:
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
            const QString real = path(QStringLiteral("real.xrl"));
            // Both names must be free, since QFile::link and mkfifo fail on a name that exists.
            QFile::remove(real);
            QFile::remove(target);
            if (kind == "link-existing") {
                // Leaving this block closes the file, so the old text is on disk before the
                // command runs.
                QFile old(real);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.write("old\n");
            } else if (kind == "link-fifo") {
                QCOMPARE(::mkfifo(QFile::encodeName(real).constData(), 0600), 0);
            }
            // The link text is relative and resolves in the link's own folder. For "link" nothing
            // is there yet, so the command has to create real.xrl through a dangling link.
            QVERIFY(QFile::link(QStringLiteral("real.xrl"), target));
        } else
            target = QStringLiteral("-");
        const Run run = xrlctl({"read", "--port", "5", "-o", target});
        const QByteArray expected = policy::toJson(policy::fromImage(policy::toImage(policyA()).image, 4));
        if (kind == "-") {
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            QCOMPARE(run.out, expected);
            return;
        }
        QCOMPARE(QFileInfo(target).isSymLink(), kind.startsWith(QLatin1String("link")));
        if (kind == "link" || kind == "link-existing") {
            QVERIFY2(run.exitCode == 0, qPrintable(run.describe()));
            QFile real(path(QStringLiteral("real.xrl")));
            QVERIFY(real.open(QIODevice::ReadOnly));
            QCOMPARE(real.readAll(), expected);
            QCOMPARE(QFileInfo(target).symLinkTarget(), QFileInfo(real).absoluteFilePath());
            return;
        }
        QVERIFY2(run.exitCode == 1 && run.err.contains("Couldn't save File"), qPrintable(run.describe()));
        QVERIFY(!run.err.contains("COM5")); // refused before the device was read
        // With link-fifo the name was there before the run, so the check is that no regular file
        // took the FIFO's place.
        if (kind == "link-fifo")
            QVERIFY(!QFileInfo(path(QStringLiteral("real.xrl"))).isFile());
        else
            QVERIFY(!QFileInfo::exists(path(QStringLiteral("real.xrl"))));
    }
};

QTEST_GUILESS_MAIN(TestXrlctlRead)
#include "tst_xrlctl_read.moc"
