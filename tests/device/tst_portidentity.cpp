// A write whose port is re-pointed under it: COM5 leads to a 4-channel switch
// when the write begins and to an 8-channel one from a chosen step on (an
// adapter that re-enumerated, a link in the ports folder changed). The checks
// ran on the first device, so nothing more may go to the second.

#include "../support/simdevice.h"

#include "device/auditlog.h"
#include "device/comhandler256.h"
#include "device/deviceops.h"
#include "device/exchangetrace.h"
#include "policy/policy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_DECLARE_METATYPE(deviceops::WriteStatus)

namespace {

constexpr int kPort = 5;      // the port the write names
constexpr int kOtherPort = 9; // where the second switch appears of its own
constexpr int kHalf = SimDevice::kPolicyBlockSize / 2;

policy::Policy fourChannelPolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << policy::Rule{{"03", "*", "*", "046d", "*", "*", "*"}, {true, true, false, false}, "k"};
    p.blackList << policy::Rule{{"08", "*", "*", "*", "*", "*", "*"}, {}, "s"};
    return p;
}

// What each switch held before the write: told apart from each other and from the new policy.
QByteArray firstBefore()
{
    return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF));
}

QByteArray secondBefore()
{
    QByteArray block(SimDevice::kPolicyBlockSize, char(0xFF));
    block[0] = char(0x01);
    return block;
}

QByteArray bytesOf(const PolicyImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

// Re-points the link `link` at `target` in one step, as a re-enumeration does.
bool repoint(const QString& link, const QString& target)
{
    const QString temp = link + QStringLiteral(".new");
    QFile::remove(temp);
    return QFile::link(target, temp) &&
           ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

class TestPortIdentity : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SimDevice> m_first;  // 4 channels, on COM5
    std::unique_ptr<SimDevice> m_second; // 8 channels, on kOtherPort
    QString m_firstLine;                 // the first switch's line, before any re-pointing

    QString portsDir() const { return m_dir->filePath(QStringLiteral("ports")); }
    QString trail() const { return m_dir->filePath(QStringLiteral("audit.jsonl")); }

    std::unique_ptr<SimDevice> startSwitch(int port, int channels, const QByteArray& held,
                                           const QStringList& faults = {})
    {
        auto sim = std::make_unique<SimDevice>(portsDir());
        sim->setPort(port);
        sim->setChannels(channels);
        sim->setNoPeripheral();
        for (const QString& option : faults) {
            const int space = option.indexOf(QLatin1Char(' '));
            sim->addFault(option.left(space), option.mid(space + 1));
        }
        if (!sim->preloadPolicyBlock(held) || !sim->start()) {
            qWarning("%s", qPrintable(sim->errorOutput()));
            return nullptr;
        }
        return sim;
    }

    // COM5 now leads to the second switch's line.
    bool repointToSecond() const
    {
        return repoint(m_first->linkPath(), QFileInfo(m_second->linkPath()).canonicalFilePath());
    }

    static deviceops::WriteRequest requestFor(const QString& action)
    {
        if (action == QLatin1String("restore")) {
            deviceops::WriteRequest request =
                deviceops::imageWriteRequest(policy::toImage(fourChannelPolicy()).image);
            request.action = action;
            return request;
        }
        return deviceops::policyWriteRequest(fourChannelPolicy());
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("XRL_PORTS_DIR", QFile::encodeName(portsDir()));
        QVERIFY(QDir().mkpath(portsDir()));
    }

    void cleanup()
    {
        COMHandler256::setTrace({});
        // A re-pointed link is no simulator's own any more: it leaves it, so the test takes it.
        if (m_first)
            QFile::remove(m_first->linkPath());
        m_first.reset();
        m_second.reset();
        m_dir.reset();
    }

    // The port re-pointed at each step of the write (and of a restore, which
    // takes the same path): what the write says, what each switch holds
    // afterwards, and what the trail recorded.
    void repointedAtEachStep_data()
    {
        QTest::addColumn<QString>("action"); // "write" or "restore"
        QTest::addColumn<QString>("face");   // "at-once" (xrlctl's) or "asked" (the window's two steps)
        QTest::addColumn<QString>("at"); // the step; "exchange:NAME:N" after the N-th such exchange; "" never
        QTest::addColumn<QStringList>("faults"); // of the first switch
        QTest::addColumn<deviceops::WriteStatus>("status");
        QTest::addColumn<int>("halves");
        QTest::addColumn<QString>("firstHolds"); // "before", "new", "half 1"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outcome"); // the trail's last entry
        QTest::addColumn<int>("channels");    // ... and its channel count

        using S = deviceops::WriteStatus;
        const QString changed = QStringLiteral("now leads to another device than the one checked");
        const QString nothing = QStringLiteral(": nothing was written.");
        QTest::newRow("never-re-pointed") << "write"
                                          << "at-once" << QString() << QStringList() << S::Written << 2
                                          << "new" << QString() << "verified" << 4;
        QTest::newRow("before-the-first-open-the-second-switch-is-the-one-checked")
            << "write"
            << "at-once"
            << "checking the device" << QStringList() << S::Refused << 0 << "before"
            << "Number of channels on device = 8."
            << "refused" << 8;
        QTest::newRow("after-the-channel-count-before-the-second-info")
            << "write"
            << "at-once"
            << "exchange:get-info:1" << QStringList() << S::Refused << 0 << "before" << nothing << "refused"
            << 4;
        QTest::newRow("during-the-read-before") << "write"
                                                << "at-once"
                                                << "reading what the device holds, 5 of 16" << QStringList()
                                                << S::Refused << 0 << "before" << nothing << "refused" << 4;
        QTest::newRow("before-the-attached-device-read")
            << "write"
            << "at-once"
            << "looking at the attached device" << QStringList() << S::Refused << 0 << "before" << nothing
            << "refused" << 4;
        QTest::newRow("while-the-backup-is-kept") << "write"
                                                  << "at-once"
                                                  << "keeping a backup" << QStringList() << S::Refused << 0
                                                  << "before" << nothing << "refused" << 4;
        QTest::newRow("before-half-1")
            << "write"
            << "at-once"
            << "half 1 of 2" << QStringList() << S::Refused << 0 << "before" << nothing << "refused" << 4;
        QTest::newRow("between-the-halves")
            << "write"
            << "at-once"
            << "half 2 of 2" << QStringList() << S::StateUnknown << 1 << "half 1"
            << "Half 1 of 2 went to the device first checked; half 2 was not sent"
            << "unknown" << 4;
        QTest::newRow("before-the-read-back")
            << "write"
            << "at-once"
            << "reading back 1 of 16" << QStringList() << S::StateUnknown << 2 << "new"
            << "Both halves went to the device first checked"
            << "unknown" << 4;
        // Half 2 never acknowledged: what is left is read back, and only from the first switch.
        QTest::newRow("after-half-2-failed-before-its-read-back")
            << "write"
            << "at-once"
            << "exchange:set-data:2" << QStringList{"--silent set-data", "--fault-skip set-data=1"}
            << S::StateUnknown << 1 << "new"
            << "could not be read (The port COM5 " + changed << "unknown" << 4;
        QTest::newRow("restore-before-half-1")
            << "restore"
            << "at-once"
            << "half 1 of 2" << QStringList() << S::Refused << 0 << "before" << nothing << "refused" << 4;
        QTest::newRow("restore-between-the-halves")
            << "restore"
            << "at-once"
            << "half 2 of 2" << QStringList() << S::StateUnknown << 1 << "half 1"
            << "Half 1 of 2 went to the device first checked"
            << "unknown" << 4;
        // The window inspects, asks the user, then writes: the port may change while it asks.
        QTest::newRow("asked-re-pointed-while-the-user-decides")
            << "write"
            << "asked"
            << "asking" << QStringList() << S::Refused << 0 << "before" << nothing << "refused" << 4;
        QTest::newRow("asked-between-the-halves")
            << "write"
            << "asked"
            << "half 2 of 2" << QStringList() << S::StateUnknown << 1 << "half 1"
            << "Half 1 of 2 went to the device first checked"
            << "unknown" << 4;
        QTest::newRow("asked-never-re-pointed") << "write"
                                                << "asked" << QString() << QStringList() << S::Written << 2
                                                << "new" << QString() << "verified" << 4;
    }

    void repointedAtEachStep()
    {
        QFETCH(QString, action);
        QFETCH(QString, face);
        QFETCH(QString, at);
        QFETCH(QStringList, faults);
        QFETCH(deviceops::WriteStatus, status);
        QFETCH(int, halves);
        QFETCH(QString, firstHolds);
        QFETCH(QString, text);
        QFETCH(QString, outcome);
        QFETCH(int, channels);

        m_first = startSwitch(kPort, 4, firstBefore(), faults);
        QVERIFY(m_first);
        m_second = startSwitch(kOtherPort, 8, secondBefore());
        QVERIFY(m_second);
        m_firstLine = QFileInfo(m_first->linkPath()).canonicalFilePath();

        deviceops::WriteRequest request = requestFor(action);
        request.port = kPort;
        request.auditPath = trail();
        request.backupFolder = m_dir->filePath(QStringLiteral("backups"));
        request.guardLockOut = true;
        bool repointed = false;
        const auto repointOnce = [&]() {
            if (!repointed)
                repointed = repointToSecond();
        };
        request.progress = [&](const QString& step) {
            if (step == at)
                repointOnce();
        };
        // Counted across the write's handlers, each of which takes its own copy of the hook.
        int seen = 0;
        if (at.startsWith(QLatin1String("exchange:"))) {
            const QString command = at.section(QLatin1Char(':'), 1, 1);
            const int count = at.section(QLatin1Char(':'), 2, 2).toInt();
            COMHandler256::setTrace([&, command, count](int, const QString& line) {
                if (line.startsWith(command) && ++seen == count)
                    repointOnce();
            });
        }

        // The hook refers to this frame: gone with it, whichever way the frame is left.
        const auto untrace = qScopeGuard([] { COMHandler256::setTrace({}); });
        deviceops::WriteResult r;
        if (face == QLatin1String("asked")) {
            deviceops::Inspection inspection;
            const deviceops::WriteResult inspected = deviceops::inspectWrite(request, inspection);
            QVERIFY2(inspection.readyToWrite, qPrintable(inspected.error));
            if (at == QLatin1String("asking"))
                repointOnce();
            r = deviceops::commitWrite(request, inspected, inspection);
        } else {
            r = deviceops::writePolicy(deviceops::DevicePort(kPort), request);
        }
        COMHandler256::setTrace({});
        QCOMPARE(repointed, !at.isEmpty());

        QCOMPARE(r.status, status);
        QCOMPARE(r.halvesWritten, halves);
        QVERIFY2(r.error.contains(text), qPrintable(r.error));
        // A write stopped for the change names the port and both devices.
        if (!at.isEmpty() && channels == 4) {
            const QString named =
                QStringLiteral("The port COM5 now leads to another device than the one checked "
                               "(now %1, device ")
                    .arg(QFileInfo(m_second->linkPath()).canonicalFilePath());
            QVERIFY2(r.error.contains(named), qPrintable(r.error));
            QVERIFY2(r.error.contains(QStringLiteral("; checked %1, device ").arg(m_firstLine)),
                     qPrintable(r.error));
        }

        // Nothing reached the second switch, whatever the step.
        QCOMPARE(m_second->policyBlock(), secondBefore());
        const QByteArray written = bytesOf(request.image);
        const QByteArray expected = firstHolds == QLatin1String("new") ? written
                                    : firstHolds == QLatin1String("half 1")
                                        ? written.left(kHalf) + firstBefore().mid(kHalf)
                                        : firstBefore();
        QCOMPARE(m_first->policyBlock(), expected);

        const QList<audit::Entry> entries = audit::readAll(trail());
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.last().outcome, outcome);
        QCOMPARE(entries.last().action, action);
        // The count of the device written (or checked, when nothing was): never the other's.
        for (const audit::Entry& entry : entries)
            QCOMPARE(entry.channelCount, channels);
        if (!text.isEmpty())
            QVERIFY2(entries.last().reason.contains(text), qPrintable(entries.last().reason));
    }

    // The handler alone: held to what its first open reached, it refuses a
    // re-pointed port before any byte goes out, and a handler not held follows the name.
    void handlerHeldToItsFirstDevice()
    {
        m_first = startSwitch(kPort, 4, firstBefore());
        QVERIFY(m_first);
        m_second = startSwitch(kOtherPort, 8, secondBefore());
        QVERIFY(m_second);

        COMHandler256 held(kPort);
        held.holdDevice();
        COMHandler256 free(kPort);
        QVector<DeviceInfo> infos;
        QString error;
        QVERIFY2(held.readInfo(infos, error, 0, 1), qPrintable(error));
        QVERIFY(held.heldDevice().isKnown());
        QVERIFY(!held.deviceChanged());
        QVERIFY2(held.heldDevice().description.startsWith(QFileInfo(m_first->linkPath()).canonicalFilePath()),
                 qPrintable(held.heldDevice().description));

        QVERIFY(repointToSecond());
        QVERIFY(!held.readInfo(infos, error, 0, 1));
        QVERIFY(held.deviceChanged());
        QVERIFY2(
            error.contains(QStringLiteral("The port COM5 now leads to another device than the one checked")),
            qPrintable(error));
        QVERIFY(!held.requestSent());

        infos.clear();
        QVERIFY2(free.readInfo(infos, error, 0, 1), qPrintable(error));
        QCOMPARE(infos.first().channelCount(), 8);
        QVERIFY(!free.deviceChanged());

        // Held to a device given from outside (an inspection's), the first open is judged too.
        COMHandler256 handedOn(kPort);
        handedOn.holdDevice(held.heldDevice());
        QVERIFY(!handedOn.readInfo(infos, error, 0, 1));
        QVERIFY(handedOn.deviceChanged());
    }

    // xrlctl write with COM5 re-pointed between the inspection and the first
    // half: xrlctl waits for the trail's lock before half 1, so the test holds
    // it, re-points once the backup is there, and lets go.
    void xrlctlRefusesTheRepointedPort()
    {
        m_first = startSwitch(kPort, 4, firstBefore());
        QVERIFY(m_first);
        m_second = startSwitch(kOtherPort, 8, secondBefore());
        QVERIFY(m_second);

        const QString dataHome = m_dir->filePath(QStringLiteral("data"));
        const QString folder = dataHome + QStringLiteral("/xrl-config-tool");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString trailPath = folder + QStringLiteral("/audit.jsonl");
        const int lock = ::open(QFile::encodeName(trailPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(lock >= 0);
        QVERIFY(::flock(lock, LOCK_EX) == 0);
        struct Release
        {
            int fd;
            ~Release() { ::close(fd); }
        } release{lock};

        const QString file = m_dir->filePath(QStringLiteral("four.xrl"));
        QString reason;
        QVERIFY2(policy::writeFile(file, fourChannelPolicy(), reason), qPrintable(reason));

        QProcess xrlctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
        env.insert(QStringLiteral("XRL_PORTS_DIR"), portsDir());
        xrlctl.setProcessEnvironment(env);
        xrlctl.start(QStringLiteral(XRLCTL),
                     {QStringLiteral("write"), file, QStringLiteral("--port"), QStringLiteral("COM5")});
        QVERIFY(xrlctl.waitForStarted());
        // The backup is kept after the inspection's last open: then the trail's lock holds xrlctl.
        const QDir backups(folder + QStringLiteral("/backups"));
        QTRY_VERIFY_WITH_TIMEOUT(!backups.entryList({QStringLiteral("COM5-*.bin")}, QDir::Files).isEmpty() ||
                                     xrlctl.state() == QProcess::NotRunning,
                                 60000);
        QVERIFY2(xrlctl.state() == QProcess::Running, xrlctl.readAllStandardError().constData());
        QVERIFY(repointToSecond());
        ::flock(lock, LOCK_UN);
        QVERIFY(xrlctl.waitForFinished(60000));

        const QString err = QString::fromLocal8Bit(xrlctl.readAllStandardError());
        QCOMPARE(xrlctl.exitCode(), 1);
        QVERIFY2(
            err.contains(QStringLiteral("The port COM5 now leads to another device than the one checked")),
            qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("nothing was written")), qPrintable(err));
        QCOMPARE(m_first->policyBlock(), firstBefore());
        QCOMPARE(m_second->policyBlock(), secondBefore());
        // The write had begun (its "started" line is there), then was refused.
        QFile raw(trailPath);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readAll().count("\"started\""), 1);
        const QList<audit::Entry> entries = audit::readAll(trailPath);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.last().outcome, QStringLiteral("refused"));
        QCOMPARE(entries.last().channelCount, 4);
    }
};

QTEST_GUILESS_MAIN(TestPortIdentity)
#include "tst_portidentity.moc"
