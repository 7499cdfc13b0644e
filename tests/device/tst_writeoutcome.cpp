// What a failed write left behind, decided by what was sent: the write against
// xrl-device-sim, with the port taken away from it at each moment of the write.

#include "../support/simdevice.h"

#include "device/auditlog.h"
#include "device/deviceops.h"
#include "policy/policy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

Q_DECLARE_METATYPE(deviceops::WriteStatus)

namespace {

constexpr int kPort = 5;

policy::Policy somePolicy()
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << policy::Rule{{"03", "*", "*", "046d", "*", "*", "*"}, {true, true, false, false}, "k"};
    p.blackList << policy::Rule{{"08", "*", "*", "*", "*", "*", "*"}, {}, "s"};
    return p;
}

} // namespace

class TestWriteOutcome : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    // A switch on COM5 holding an erased block, with nothing attached.
    std::unique_ptr<SimDevice> startErased(const QStringList& faults = {})
    {
        auto sim = std::make_unique<SimDevice>(m_dir->filePath(QStringLiteral("ports")));
        sim->setPort(kPort);
        sim->setNoPeripheral();
        for (const QString& option : faults) {
            const int space = option.indexOf(QLatin1Char(' '));
            sim->addFault(option.left(space), option.mid(space + 1));
        }
        if (!sim->preloadPolicyBlock(erasedBlock()) || !sim->start()) {
            qWarning("%s", qPrintable(sim->errorOutput()));
            return nullptr;
        }
        return sim;
    }

    static QByteArray erasedBlock() { return QByteArray(SimDevice::kPolicyBlockSize, char(0xFF)); }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        qputenv("XRL_PORTS_DIR", QFile::encodeName(m_dir->filePath(QStringLiteral("ports"))));
        QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("ports"))));
    }
    void cleanup() { m_dir.reset(); }

    // The moment of failure: when another program takes the port (as a
    // second tool would, or an unplugged adapter's replacement), the write
    // reports what reached the device, not what it meant to send.
    void whatWasSentDecides_data()
    {
        QTest::addColumn<QString>("takenAt");      // the step at which the port is taken; empty: never
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<deviceops::WriteStatus>("status");
        QTest::addColumn<int>("halves");
        QTest::addColumn<QString>("outcome");     // in the audit trail
        QTest::addColumn<int>("changed");         // 1, 0 or -1 (not known)
        QTest::addColumn<QString>("text");

        using S = deviceops::WriteStatus;
        QTest::newRow("port-taken-before-the-first-half")
            << "half 1 of 2" << QStringList() << S::Failed << 0 << "failed" << 0 << "Nothing was written.";
        QTest::newRow("port-taken-between-the-halves")
            << "half 2 of 2" << QStringList() << S::StateUnknown << 1 << "unknown" << -1
            << "Half 1 of 2 was sent and acknowledged; half 2 was not sent";
        QTest::newRow("half-2-sent-never-acknowledged")
            << QString() << QStringList{"--silent set-data", "--fault-skip set-data=1"} << S::StateUnknown << 1
            << "unknown" << 1 << "Both halves were sent; half 2 was not acknowledged";
        QTest::newRow("port-taken-before-the-read-back")
            << "reading back 1 of 16" << QStringList() << S::StateUnknown << 2 << "unknown" << -1
            << "could not be read back";
    }

    void whatWasSentDecides()
    {
        QFETCH(QString, takenAt);
        QFETCH(QStringList, faults);
        QFETCH(deviceops::WriteStatus, status);
        QFETCH(int, halves);
        QFETCH(QString, outcome);
        QFETCH(int, changed);
        QFETCH(QString, text);

        const auto device = startErased(faults);
        QVERIFY(device);
        SimDevice& sim = *device;
        const QByteArray erased = erasedBlock();

        const QString trail = m_dir->filePath(QStringLiteral("audit.jsonl"));
        deviceops::WriteRequest request = deviceops::policyWriteRequest(somePolicy());
        request.backup = false;
        request.auditPath = trail;
        // Another program takes the port at the step (the tool locks a line it opens; so does it).
        int holder = -1;
        request.progress = [&](const QString& step) {
            if (holder >= 0 || takenAt.isEmpty() || step != takenAt)
                return;
            holder = ::open(QFile::encodeName(sim.linkPath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) != 0) {
                ::close(holder);
                holder = -1;
            }
        };
        const deviceops::WriteResult r = deviceops::writePolicy(deviceops::DevicePort(kPort), request);
        if (holder >= 0)
            ::close(holder);
        QVERIFY2(takenAt.isEmpty() || holder >= 0, "the port was never taken");

        QCOMPARE(r.status, status);
        QCOMPARE(r.halvesWritten, halves);
        QVERIFY2(r.error.contains(text), qPrintable(r.error));
        QCOMPARE(r.changed(), changed);
        const QList<audit::Entry> entries = audit::readAll(trail);
        QVERIFY(!entries.isEmpty());
        QCOMPARE(entries.last().outcome, outcome);
        // Nothing of the policy reached the device before the first half.
        if (halves == 0 && status == deviceops::WriteStatus::Failed)
            QCOMPARE(sim.policyBlock(), erased);
    }

    // A signal stops an inspection at its next exchange: nothing is written,
    // nothing is recorded (no write began).
    void aSignalStopsTheInspection()
    {
        const auto device = startErased();
        QVERIFY(device);
        SimDevice& sim = *device;
        const QByteArray erased = erasedBlock();
        const QString trail = m_dir->filePath(QStringLiteral("audit.jsonl"));
        deviceops::WriteRequest request = deviceops::policyWriteRequest(somePolicy());
        request.auditPath = trail;
        bool signalled = false;
        request.progress = [&](const QString& step) {
            if (step.startsWith(QStringLiteral("reading what the device holds, 3 ")))
                signalled = true;
        };
        request.interrupted = [&] { return signalled; };
        const deviceops::WriteResult r = deviceops::writePolicy(deviceops::DevicePort(kPort), request);
        QCOMPARE(r.status, deviceops::WriteStatus::Interrupted);
        QCOMPARE(r.halvesWritten, 0);
        QCOMPARE(sim.policyBlock(), erased);
        QVERIFY(audit::readAll(trail).isEmpty());
    }

    // A signal while another writer holds the trail's lock ends the wait at
    // once: nothing is sent to the device.
    void aSignalEndsTheWaitForTheTrail()
    {
        const auto device = startErased();
        QVERIFY(device);
        SimDevice& sim = *device;
        const QByteArray erased = erasedBlock();
        const QString trail = m_dir->filePath(QStringLiteral("audit.jsonl"));
        QString reason;
        QVERIFY(audit::canAppend(reason, trail));
        const int lock = ::open(QFile::encodeName(trail).constData(), O_RDWR);
        QVERIFY(lock >= 0);
        QCOMPARE(::flock(lock, LOCK_EX), 0);

        deviceops::WriteRequest request = deviceops::policyWriteRequest(somePolicy());
        request.auditPath = trail;
        request.backup = false;
        int asked = 0;
        // Asked after the channel count, before the guard and before the
        // "started" entry; the fourth time is within the wait for the lock.
        request.interrupted = [&] { return ++asked > 3; };
        const deviceops::WriteResult r = deviceops::writePolicy(deviceops::DevicePort(kPort), request);
        ::close(lock);
        QCOMPARE(r.status, deviceops::WriteStatus::Interrupted);
        QCOMPARE(r.halvesWritten, 0);
        QCOMPARE(sim.policyBlock(), erased);
        QVERIFY2(r.auditError.contains(QStringLiteral("interrupted while waiting for the lock")),
                 qPrintable(r.auditError));
    }
};

QTEST_GUILESS_MAIN(TestWriteOutcome)

#include "tst_writeoutcome.moc"
