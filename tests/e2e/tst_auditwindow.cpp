/*
 * Clicks Process in a real window against a simulated device and compares the audit entry it
 * leaves with the status pane, the image of the edited policy and the block the device holds.
 * Before each test function and row, init() points XDG_DATA_HOME at a folder of its own, which is
 * why the tests can expect exact numbers of entries. The table covers a verified write, refusals
 * at different stages and failed operations. Two further tests check the order of successive
 * entries and that an unusable trail stops the write.
 */
#include "deviceopssupport.h"

#include "device/auditlog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace e2e;

// Every Process of the real window leaves one entry in the audit trail, with
// the outcome the status pane reports, against the simulated device.
class tst_AuditWindow : public QObject
{
    Q_OBJECT

public:
    explicit tst_AuditWindow(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;
    // Parent of the data folders of all rows; QTemporaryDir deletes it, trails and backups
    // included, when the test object goes.
    QTemporaryDir m_dataHomes;

    static QByteArray sha256(const QByteArray& bytes)
    {
        // Hexadecimal text, the form in which the entries hold their hashes.
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    }

private slots:
    void initTestCase() { QVERIFY(m_dataHomes.isValid()); }

    void init()
    {
        // The number chosen here is the one processIsRecorded() expects in the entry's port.
        CQTConfigMgr::setDeviceCom(5);
        // A trail of this test function and row alone.
        const QString dataHome = m_dataHomes.filePath(
            QStringLiteral("%1-%2").arg(QTest::currentTestFunction()).arg(QTest::currentDataTag()));
        // Must be set before the test asks for the trail's path or makes a window. The first row
        // gets the folder "processIsRecorded-verified"; a test without rows gets its name and a
        // hyphen.
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
    }

    void processIsRecorded_data()
    {
        QTest::addColumn<int>("deviceChannels");
        // Simulator switches in pairs: a switch, then its value.
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<int>("whiteRules");
        QTest::addColumn<QString>("outcome");
        // -1 stands for a channel count that was not known when the entry was made.
        QTest::addColumn<int>("recordedChannels");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("backedUp"); // the device's earlier policy was read and kept

        QTest::newRow("verified") << 4 << QStringList() << 2 << "verified" << 4 << "" << true;
        // The count of 8 is recorded because the device had already reported it, but the refusal
        // comes before its old policy is read, so there is no backup.
        QTest::newRow("refused-channel-count-mismatch")
            << 8 << QStringList() << 2 << "refused" << 8
            << "Wrong channels configuration: Configured number of channels = 4. Number of channels on "
               "device = 8. Open or make a policy for 8 channels, or choose a device with 4 channels."
            << false;
        // Refused before the port is opened, as xrlctl refuses it: the device's
        // channel count is not known.
        QTest::newRow("refused-six-white-rules")
            << 4 << QStringList() << 6 << "refused" << -1
            << "The white list holds 6 rules; a device accepts at most 5 rules per list." << false;
        // Here the device itself refuses, in the course of the write. The old policy has been read
        // by then, so a refused entry can have a backup.
        QTest::newRow("refused-by-the-device-already-registered")
            << 4 << QStringList{"--ack", "set-data=0x18"} << 2 << "refused" << 4
            << "Configuration file failed to load. Error : ALREADY_REGISTERED detected in COM response on "
               "PROD_SET_DATA"
            << true;
        // The simulator drops the writes, and the loss shows only when the block is compared after
        // writing. That makes it a failure and not a refusal, with the backup already made.
        QTest::newRow("failed-write-lost")
            << 4 << QStringList{"--lose-writes", ""} << 2 << "failed" << 4
            << "The device does not hold the policy just written: block 0 differs. Write it again." << true;
        // The hardware check gets no answer, so neither a channel count nor a backup can be
        // recorded.
        QTest::newRow("failed-no-answer")
            << 4 << QStringList{"--silent", "get-info"} << 2 << "failed" << -1
            << "Failed to obtain hardware configuration. Error: COM port read failed by timeout" << false;
    }

    void processIsRecorded()
    {
        QFETCH(int, deviceChannels);
        QFETCH(QStringList, fault);
        QFETCH(int, whiteRules);
        QFETCH(QString, outcome);
        QFETCH(int, recordedChannels);
        QFETCH(QString, reason);
        QFETCH(bool, backedUp);

        SimDevice sim(m_portsDir);
        sim.setChannels(deviceChannels);
        sim.setNoPeripheral();
        // A known block from before the write; its hash is what beforeSha256 must hold in the rows
        // with a backup.
        QVERIFY(sim.preloadPolicyBlock(QByteArray(SimDevice::kPolicyBlockSize, char(0xFF))));
        // Takes the list two strings at a time: {"--ack", "set-data=0x18"} makes one addFault()
        // call, and an empty list makes none.
        for (int i = 0; i + 1 < fault.size(); i += 2)
            sim.addFault(fault.at(i), fault.at(i + 1));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 5000);
        // The rules differ in their first field, "1", "2" and so on, and each has four channels,
        // which makes this a policy for 4 channels. With whiteRules at 6 the list goes one over
        // the limit of 5.
        for (int i = 0; i < whiteRules; ++i)
            addWhite(w, {QString::number(i + 1), "*", "*", "46D", "*", "*", "*"}, {true, false, true, false});
        addBlack(w, {"8", "6", "50", "*", "*", "*", "*"}, "storage");
        // Built from the window's policy before the click, as the reference for the recorded hash.
        // Success of the build is not required, because the row with six rules is refused and its
        // entry must still carry the hash of this image.
        const PolicyImageBuild image = policy::toImage(w.editedPolicy());

        // The span is widened by a millisecond at either end, so that rounding cannot put the
        // entry's time outside it: a click at .500 accepts times from .499 on.
        const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

        // The pane mentions the audit trail when an entry cannot be taken, as the last test shows,
        // so these words must be absent here.
        QVERIFY2(!log(w).contains("audit trail"), qPrintable(log(w)));
        const QString file = audit::auditFilePath();
        // Makes sure that the trail lies in this row's folder and not in the data folder of
        // whoever runs the test.
        QVERIFY(file.startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
        const QList<audit::Entry> entries = audit::readAll(file);
        QCOMPARE(entries.size(), 1);
        const audit::Entry& entry = entries.first();
        QCOMPARE(entry.tool, QStringLiteral("window"));
        QCOMPARE(entry.action, QStringLiteral("write"));
        QCOMPARE(entry.port, 5);
        QCOMPARE(entry.channelCount, recordedChannels);
        QCOMPARE(entry.outcome, outcome);
        QCOMPARE(entry.reason, reason);
        QCOMPARE(entry.imageSha256, sha256(bytes(image.image)));
        // Once the device passed the hardware check, the window reads what it
        // held and keeps it as a backup before it writes.
        if (backedUp) {
            QCOMPARE(entry.beforeSha256, sha256(QByteArray(SimDevice::kPolicyBlockSize, char(0xFF))));
            QVERIFY2(entry.backupPath.startsWith(qEnvironmentVariable("XDG_DATA_HOME") +
                                                 QStringLiteral("/xrl-config-tool/backups/")),
                     qPrintable(entry.backupPath));
            QVERIFY(QFile::exists(entry.backupPath));
            QVERIFY(log(w).contains(QStringLiteral("The policy the device held before is kept in ")));
        } else {
            QVERIFY(entry.beforeSha256.isEmpty());
            QVERIFY(entry.backupPath.isEmpty());
        }
        QVERIFY(!entry.user.isEmpty());
        QVERIFY(!entry.host.isEmpty());
        QVERIFY2(entry.time >= before && entry.time <= after,
                 qPrintable(entry.time.toString(Qt::ISODateWithMs)));
        // Only a verified write promises that the device now holds the recorded image.
        if (outcome == QLatin1String("verified"))
            QCOMPARE(sha256(sim.policyBlock()), entry.imageSha256);
        if (!reason.isEmpty())
            QVERIFY(log(w).contains(reason));
    }

    void everyProcessAddsOneLine()
    {
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        XRLConfigTool w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 5000);
        addBlack(w, {"8", "6", "50", "*", "*", "*", "*"});
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        // The second rule changes the image, so the two entries must carry different hashes, and
        // the later one must match the device.
        addWhite(w, {"3", "*", "*", "*", "*", "*", "*"}, {true, true, true, true});
        QVERIFY(clickAndWait(w, "pushButtonProcess"));

        const QList<audit::Entry> entries = audit::readAll();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).outcome, QStringLiteral("verified"));
        QCOMPARE(entries.at(1).outcome, QStringLiteral("verified"));
        QVERIFY(entries.at(0).imageSha256 != entries.at(1).imageSha256);
        QCOMPARE(entries.at(1).imageSha256, sha256(sim.policyBlock()));
        // Entries come back oldest first; equal times are allowed, as two runs may fall within one
        // tick of the clock.
        QVERIFY(entries.at(0).time <= entries.at(1).time);
    }

    // The trail takes the write before the device does: a trail that cannot
    // take an entry stops Process before the device is touched.
    void processRefusedWhenTheTrailCannotTakeAnEntry()
    {
        // A folder cannot be opened as a file, whatever rights the user has, so this works even
        // for root, whom file permissions would not stop. It relies on init() having given the
        // test a fresh data folder.
        QVERIFY(QDir().mkpath(audit::auditFilePath())); // a folder in the trail's place
        SimDevice sim(m_portsDir);
        sim.setNoPeripheral();
        const QByteArray erased(SimDevice::kPolicyBlockSize, char(0xFF));
        QVERIFY(sim.preloadPolicyBlock(erased));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 5000);
        addWhite(w, {"3", "*", "*", "46D", "*", "*", "*"}, {true, false, true, false});
        // The operation must report its end even when it is refused, or this wait would time out.
        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        QVERIFY2(log(w).contains("The audit trail cannot take an entry"), qPrintable(log(w)));
        // The line names the folder and the remedy.
        QVERIFY2(log(w).contains("It is kept in " + QFileInfo(audit::auditFilePath()).absolutePath() +
                                 ": free space on that disk, or make that folder yours"),
                 qPrintable(log(w)));
        // The trouble is reported once, not again when the operation ends.
        QCOMPARE(log(w).count("audit trail"), 1);
        QVERIFY(!log(w).contains("successfully loaded"));
        QCOMPARE(sim.policyBlock(), erased);
    }
};

XRL_E2E_TEST_MAIN(tst_AuditWindow)
#include "tst_auditwindow.moc"
