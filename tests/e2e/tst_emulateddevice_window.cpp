#include "deviceopssupport.h"

#include <QtTest>

using namespace e2e;

// Process with device emulation (-nodevice): the hardware check sees the
// emulated device's 14 channels and nothing is written.
class tst_EmulatedDeviceWindow : public QObject
{
    Q_OBJECT

public:
    explicit tst_EmulatedDeviceWindow(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

private slots:
    void processStopsAtTheHardwareCheck()
    {
        QVERIFY(CQTConfigMgr::emulateDevice());
        SimDevice sim(m_portsDir);
        sim.setVerbose(true);
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        CQTConfigMgr::setDeviceCom(5);

        XRLConfigTool w;
        w.show();
        addBlack(w, {"8", "*", "*", "*", "*", "*", "*"});
        QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
        QMetaObject::invokeMethod(&w, "onProcessClicked");
        QVERIFY(finished.wait(30000));
        QVERIFY2(log(w).contains("Wrong channels configuration: Configured number of channels = 4. "
                                 "Number of channels on device = 14."),
                 qPrintable(log(w)));
        // The emulated device is not on the line: the real one heard nothing.
        QVERIFY(!sim.errorOutput().contains("rx "));
    }
};

XRL_E2E_TEST_MAIN(tst_EmulatedDeviceWindow, "-nodevice")
#include "tst_emulateddevice_window.moc"
