#include "deviceopssupport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace e2e;

// Process and Upload against a slow device: the window keeps answering its
// events all along (the hardware check, the backup read, the lock-out guard's
// look at the attached device, the write and the read-back), because the
// serial line is served on the device controller's thread.
class tst_Responsive : public QObject
{
    Q_OBJECT

public:
    explicit tst_Responsive(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

    // The ticks of a 10 ms timer while an operation goes on: when the last one
    // came (the window's loop ran until then) and the largest gap, for the log.
    class GapMeter
    {
    public:
        GapMeter()
        {
            m_ticker.setInterval(10);
            QObject::connect(&m_ticker, &QTimer::timeout, [this]() { tick(); });
        }
        void start()
        {
            m_clock.start();
            m_last = 0;
            m_ticks = 0;
            m_maxGap = 0;
            m_ticker.start();
        }
        void stop() { m_ticker.stop(); }
        qint64 maxGap() const { return m_maxGap; }
        int ticks() const { return m_ticks; }
        qint64 elapsed() const { return m_last; }

    private:
        void tick()
        {
            const qint64 now = m_clock.elapsed();
            m_maxGap = qMax(m_maxGap, now - m_last);
            m_last = now;
            ++m_ticks;
        }
        QTimer m_ticker;
        QElapsedTimer m_clock;
        qint64 m_last = 0;
        qint64 m_maxGap = 0;
        int m_ticks = 0;
    };

    // Well within the one-second read limit, so a loaded machine still gets the answer in time.
    static constexpr int kSlowInfoMs = 400;
    static constexpr int kSlowDataMs = 60;

    void startSlowDevice(SimDevice& sim)
    {
        sim.setVerbose(true);
        sim.setPeripheral(QStringLiteral("03:01:01:046d:c31c:4910:KB1"));
        sim.preloadPolicyBlock(QByteArray(SimDevice::kPolicyBlockSize, char(0xFF)));
        // The hardware check's first GET_INFO answers late, every read is slow.
        sim.addFault(QStringLiteral("--delay"), QStringLiteral("get-info=%1").arg(kSlowInfoMs));
        sim.addFault(QStringLiteral("--fault-times"), QStringLiteral("get-info=1"));
        sim.addFault(QStringLiteral("--delay"), QStringLiteral("get-data=%1").arg(kSlowDataMs));
    }

private slots:
    void init() { CQTConfigMgr::setDeviceCom(5); }

    void processKeepsTheWindowAnswering()
    {
        SimDevice sim(m_portsDir);
        startSlowDevice(sim);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 5000);
        // The keyboard on the switch stays admitted: no question interrupts the write.
        addWhite(w, {"3", "1", "1", "46D", "C31C", "*", "*"}, {true, false, false, false}, "keyboard");
        addBlack(w, {"8", "*", "*", "*", "*", "*", "*"}, "storage");

        QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
        GapMeter meter;
        meter.start();
        click(w, "pushButtonProcess");
        // The click came back before the device answered its first request.
        QVERIFY(finished.isEmpty());
        QVERIFY(finished.wait(60000));
        meter.stop();

        QVERIFY2(log(w).contains("XRL configuration has been successfully loaded to device"), qPrintable(log(w)));
        // The slow hardware check, the backup read, the guard's reads (3), the
        // write and the read-back all happened while the meter ran.
        const int dataReads = sim.errorOutput().count(QStringLiteral("rx GET_DATA"));
        QCOMPARE(dataReads, 16 + 3 + 16);
        // The window's loop kept running to the end of the device's work (the last tick came after it).
        QVERIFY2(meter.elapsed() >= kSlowInfoMs + dataReads * kSlowDataMs,
                 qPrintable(QStringLiteral("took %1 ms").arg(meter.elapsed())));
        // How long the window went without a tick depends on the machine's load: logged, not judged.
        qInfo("longest pause of the window: %lld ms (%d ticks in %lld ms)", meter.maxGap(), meter.ticks(),
              meter.elapsed());
    }

    void uploadKeepsTheWindowAnswering()
    {
        SimDevice sim(m_portsDir);
        startSlowDevice(sim);
        // A policy, so that Upload ends with the line of a policy read.
        policy::Policy held;
        held.blackList << policy::Rule{{"08", "*", "*", "*", "*", "*", "*"}, {}, QString()};
        QVERIFY(sim.preloadPolicyBlock(bytes(policy::toImage(held).image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
        GapMeter meter;
        meter.start();
        click(w, "pushButtonUpload");
        QVERIFY(finished.isEmpty());
        QVERIFY(finished.wait(60000));
        meter.stop();

        QVERIFY2(log(w, "textEditLog_2").contains("Upload has been successfully loaded from device"),
                 qPrintable(log(w, "textEditLog_2")));
        const int dataReads = sim.errorOutput().count(QStringLiteral("rx GET_DATA"));
        QVERIFY2(dataReads >= 16 + 3, qPrintable(QString::number(dataReads)));
        QVERIFY2(meter.elapsed() >= dataReads * kSlowDataMs,
                 qPrintable(QStringLiteral("took %1 ms").arg(meter.elapsed())));
        // How long the window went without a tick depends on the machine's load: logged, not judged.
        qInfo("longest pause of the window: %lld ms (%d ticks in %lld ms)", meter.maxGap(), meter.ticks(),
              meter.elapsed());
    }
};

XRL_E2E_TEST_MAIN(tst_Responsive)
#include "tst_responsive.moc"
