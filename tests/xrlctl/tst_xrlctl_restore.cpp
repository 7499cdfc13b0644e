// xrlctl restore and the backups it writes back.

#include "xrlctltest.h"

#include "device/auditlog.h"
#include "device/backup.h"
#include "policy/policyimage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

#include <sys/stat.h>

// Checks backups in two ways: written directly through backup::write, and made by the command's
// own write and then fed to restore. The direct test repeats one port and one time to force name
// collisions, then reads the files back. The command test overwrites a device holding policy B
// with policy A, takes the backup paths from the JSON result and restores from one of the two
// files. The device's block and the hashes in the audit trail must then agree with the state
// before the write.
class TestXrlctlRestore : public XrlctlTest
{
    Q_OBJECT

private slots:
    void backupNamesAreUniqueAndOwnerOnly()
    {
        // One fixed time for all three writes makes the names collide: the first pair gets no
        // suffix, the next ones -2 and -3, and a policy file and its image share the same suffix.
        const QDateTime when(QDate(2024, 5, 31), QTime(14, 2, 3));
        const PolicyImage image = policy::toImage(policyA()).image;
        const QString folder = path(QStringLiteral("backups"));
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            backup::Paths paths;
            QString error;
            QVERIFY2(backup::write(folder, 12, image, 4, when, paths, error), qPrintable(error));
            names << QFileInfo(paths.policyFile).fileName() << QFileInfo(paths.imageFile).fileName();
            QCOMPARE(QFileInfo(paths.imageFile).size(), qint64(kPolicyImageSize));
            // In QFile::Permissions the two low hex digits are group and other, so this mask
            // leaves the owner and user bits out and must give nothing.
            QCOMPARE(QFile::permissions(paths.imageFile) & 0x0077, QFile::Permissions());
            QCOMPARE(QFile::permissions(paths.policyFile) & 0x0077, QFile::Permissions());
            policy::Policy saved;
            QString reason;
            QVERIFY2(policy::readFile(paths.policyFile, saved, reason), qPrintable(reason));
            QVERIFY(policy::compare(policyA(), saved).isEmpty());
        }
        QCOMPARE(names, QStringList({"COM12-20240531-140203.xrl", "COM12-20240531-140203.bin",
                                     "COM12-20240531-140203-2.xrl", "COM12-20240531-140203-2.bin",
                                     "COM12-20240531-140203-3.xrl", "COM12-20240531-140203-3.bin"}));
        // The struct keyword is needed because the function stat hides the type of the same name.
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The test doesn't create this folder, so the mode is the one backup::write gave it. The
        // mask drops the file type bits.
        QCOMPARE(int(st.st_mode & 0777), 0700);

        // A link in the backups' place would send what devices admit wherever it points.
        const QString elsewhere = path(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString linked = path(QStringLiteral("linked-backups"));
        QVERIFY(QFile::link(elsewhere, linked));
        backup::Paths paths;
        QString error;
        // The link leads to an existing, empty folder, so a missing destination can't be the cause
        // of the refusal.
        QVERIFY(!backup::write(linked, 12, image, 4, when, paths, error));
        QVERIFY2(error.contains(QStringLiteral("is a symbolic link")), qPrintable(error));
        QVERIFY(QDir(elsewhere).isEmpty());
    }

    void restoreBringsBackWhatTheDeviceHeld_data()
    {
        QTest::addColumn<QString>("which");
        QTest::newRow("raw-image") << "image";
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
        QCOMPARE(readBytes(backupPaths.value("image").toString()), original);
        QCOMPARE(sim->policyBlock(), imageOf(policyA()));

        // The policy-file row has to be turned back into an image, and the result must still equal
        // the original block byte for byte.
        const Run restore = xrlctl({"restore", backupPaths.value(which).toString(), "--port", "COM5"});
        QVERIFY2(restore.exitCode == 0, qPrintable(restore.describe()));
        QVERIFY2(restore.out.startsWith("COM5: restored and verified (backup "),
                 qPrintable(restore.describe()));
        QCOMPARE(sim->policyBlock(), original);

        const QList<audit::Entry> entries = audit::readAll(auditFile());
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).action, QStringLiteral("restore"));
        QCOMPARE(entries.at(1).tool, QStringLiteral("xrlctl"));
        QCOMPARE(entries.at(1).outcome, QStringLiteral("verified"));
        QCOMPARE(entries.at(1).port, 5);
        // Entry 0 is the write, entry 1 the restore: the hash seen before the write must be the
        // hash of the image put back.
        QCOMPARE(entries.at(0).beforeSha256, entries.at(1).imageSha256);
    }
};

QTEST_GUILESS_MAIN(TestXrlctlRestore)
#include "tst_xrlctl_restore.moc"
