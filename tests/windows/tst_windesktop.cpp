// The window on Wine's windows platform (real native windows, under Xvfb):
// it lies inside the screen, and it follows the ports and USB devices that
// Windows announces with WM_DEVICECHANGE. The devices are made with SetupAPI
// itself (a Ports-class device with its PortName, a device of the USB
// enumerator), where no registry notification of the tool's reaches: only
// the message makes the tool read its lists again.

#include "winicon.h"
#include "platform/threadexit.h"

#include "mgr/cqtconfigmgr.h"
#include "platform/desktop/usbdevicemonitor.h"
#include "ui/usbdevicepicker.h"
#include "ui/userguidewindow.h"
#include "ui/windowicon.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <windows.h>
#include <dbt.h>
#include <devguid.h>
#include <initguid.h>
#include <setupapi.h>
#include <usbiodef.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A device that SetupAPI lists as present until it is removed.
class FakeDevice
{
public:
    FakeDevice(const GUID& setupClass, const QString& id, DWORD flags) : m_set(::SetupDiCreateDeviceInfoList(&setupClass, nullptr))
    {
        m_device.cbSize = sizeof m_device;
        const std::wstring name = id.toStdWString();
        m_ok = m_set != INVALID_HANDLE_VALUE &&
               ::SetupDiCreateDeviceInfoW(m_set, name.c_str(), &setupClass, nullptr, nullptr, flags, &m_device);
    }
    ~FakeDevice()
    {
        remove();
        if (m_set != INVALID_HANDLE_VALUE)
            ::SetupDiDestroyDeviceInfoList(m_set);
    }

    bool ok() const { return m_ok; }

    bool setProperty(DWORD property, const QStringList& values, bool multi)
    {
        std::wstring data;
        for (const QString& value : values)
            data += value.toStdWString() + L'\0';
        if (multi)
            data += L'\0';
        return m_ok && ::SetupDiSetDeviceRegistryPropertyW(m_set, &m_device, property,
                                                           reinterpret_cast<const BYTE*>(data.c_str()),
                                                           DWORD(data.size() * sizeof(wchar_t)));
    }

    // Makes it present (registered): listed from now on by DIGCF_PRESENT.
    bool registerIt()
    {
        m_registered = m_ok && ::SetupDiRegisterDeviceInfo(m_set, &m_device, 0, nullptr, nullptr, nullptr);
        return m_registered;
    }

    // The device's own parameters key (where a port driver writes PortName).
    bool setDeviceValue(const wchar_t* name, const QString& value)
    {
        const HKEY key = ::SetupDiCreateDevRegKeyW(m_set, &m_device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE)
            return false;
        const std::wstring data = value.toStdWString();
        const bool ok = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                         DWORD((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
        ::RegCloseKey(key);
        return ok;
    }

    bool remove()
    {
        if (!m_registered)
            return true;
        m_registered = false;
        return ::SetupDiRemoveDevice(m_set, &m_device);
    }

private:
    HDEVINFO m_set;
    SP_DEVINFO_DATA m_device{};
    bool m_ok = false;
    bool m_registered = false;
};

// What Windows broadcasts for a serial port.
struct PortBroadcast
{
    DEV_BROADCAST_PORT_W header;
    wchar_t name[16];
};

PortBroadcast portBroadcast(const QString& port)
{
    PortBroadcast b{};
    b.header.dbcp_size = sizeof b;
    b.header.dbcp_devicetype = DBT_DEVTYP_PORT;
    port.toWCharArray(b.header.dbcp_name);
    return b;
}

// What Windows broadcasts for a device interface (a USB device here).
struct InterfaceBroadcast
{
    DEV_BROADCAST_DEVICEINTERFACE_W header;
    wchar_t name[256];
};

InterfaceBroadcast interfaceBroadcast(const QString& path)
{
    InterfaceBroadcast b{};
    b.header.dbcc_size = sizeof b;
    b.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    b.header.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    path.toWCharArray(b.header.dbcc_name);
    return b;
}

// Sent to a top-level window, as Windows sends it to every one (a message
// that carries a structure cannot be posted: PostMessage refuses it).
void sendDeviceChange(QWidget* window, WPARAM event, const void* broadcast)
{
    const HWND hwnd = reinterpret_cast<HWND>(window->window()->winId());
    ::SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(broadcast));
}

QStringList comboItems(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

QStringList serials(QTreeWidget* tree)
{
    QStringList list;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        list << tree->topLevelItem(i)->text(UsbDevicePicker::ColSerial);
    return list;
}

// Runs what is already queued, without waiting for anything new.
void drainEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

QString hex(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// What xrlctl.exe explain --local --hubs --json says of this computer's USB
// devices, by name (the device instance ID); empty when it did not answer.
QMap<QString, QJsonObject> xrlctlLocalDevices(QString& said)
{
    QMap<QString, QJsonObject> devices;
    const QDir dir(QDir::tempPath());
    const QString xrlctl = qEnvironmentVariable("XRL_XRLCTL_EXE");
    const QString sample = QDir::fromNativeSeparators(qEnvironmentVariable("XRL_WIN_SAMPLES")) +
                           QStringLiteral("/eight-channels.xrl");
    // Wine's output to a pipe is not reliable: through files.
    QProcess process;
    process.setStandardOutputFile(dir.filePath(QStringLiteral("xrl-local-usb.json")));
    process.setStandardErrorFile(dir.filePath(QStringLiteral("xrl-local-usb.err")));
    process.start(xrlctl, {QStringLiteral("explain"), sample, QStringLiteral("--local"),
                           QStringLiteral("--hubs"), QStringLiteral("--json")});
    process.waitForFinished(120000);
    QFile out(dir.filePath(QStringLiteral("xrl-local-usb.json")));
    QFile err(dir.filePath(QStringLiteral("xrl-local-usb.err")));
    out.open(QIODevice::ReadOnly);
    err.open(QIODevice::ReadOnly);
    const QByteArray json = out.readAll();
    said = QStringLiteral("exit %1: %2 %3")
               .arg(process.exitCode())
               .arg(QString::fromUtf8(json), QString::fromUtf8(err.readAll()));
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return devices;
    for (const QJsonValue& value : QJsonDocument::fromJson(json).object().value("devices").toArray()) {
        const QJsonObject device = value.toObject().value("device").toObject();
        devices.insert(device.value("name").toString(), device);
    }
    return devices;
}

} // namespace

class TestWinDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
    }

    // Wine's own fonts are where Windows keeps them, so the window's dialog
    // font ("MS Shell Dlg 2") is Tahoma, as on Windows, not a Linux fallback.
    void windowsFonts()
    {
        const QStringList families = QFontDatabase().families();
        QVERIFY2(families.contains(QStringLiteral("Tahoma")), qPrintable(families.join(", ")));
    }

    // Process, both lists and the status pane lie inside the screen, as the
    // window first appears.
    void fitsTheScreen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("Process") << "pushButtonProcess";
        QTest::newRow("white list") << "tableViewWhiteList";
        QTest::newRow("black list") << "tableViewBlackList";
        QTest::newRow("status pane") << "textEditLog";
    }

    void fitsTheScreen()
    {
        QFETCH(QString, name);
        XRLConfigTool w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* widget = w.findChild<QWidget*>(name);
        QVERIFY2(widget, qPrintable(name));
        QVERIFY(widget->isVisible());
        const QRect screen = w.screen()->availableGeometry();
        const QRect rect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        QVERIFY2(screen.contains(rect),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4x%5 (window %6x%7) is not inside the screen's %8x%9")
                                .arg(name)
                                .arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height())
                                .arg(w.frameGeometry().width()).arg(w.frameGeometry().height())
                                .arg(screen.width()).arg(screen.height())));
    }

    // A port that arrives and leaves: the port list and the light follow
    // the messages, which alone make the tool look again.
    void portArrivalAndRemoval()
    {
        const int number = 57;
        const QString port = QStringLiteral("COM%1").arg(number);
        CQTConfigMgr::setDeviceCom(number);
        XRLConfigTool w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* combo = w.findChild<QComboBox*>("comboBoxPort");
        auto* led = w.findChild<QLabel*>("labelStatusLed");
        QVERIFY(combo && led);
        QVERIFY(!comboItems(combo).join('|').contains(port + " ("));
        QCOMPARE(led->accessibleName(), QStringLiteral("Device DISCONNECTED"));

        FakeDevice adapter(GUID_DEVCLASS_PORTS, QStringLiteral("PORTS"), DICD_GENERATE_ID);
        QVERIFY(adapter.ok());
        QVERIFY(adapter.setProperty(SPDRP_FRIENDLYNAME, {QStringLiteral("XRL Test Serial Port (%1)").arg(port)}, false));
        QVERIFY(adapter.setProperty(SPDRP_HARDWAREID, {QStringLiteral("FTDIBUS\\VID_0403+PID_6001")}, true));
        QVERIFY(adapter.registerIt());
        QVERIFY(adapter.setDeviceValue(L"PortName", port));
        // Present now, but nothing told the window yet.
        drainEvents();
        QVERIFY(!comboItems(combo).join('|').contains(port + " ("));

        const PortBroadcast arrival = portBroadcast(port);
        sendDeviceChange(&w, DBT_DEVICEARRIVAL, &arrival);
        QTRY_VERIFY_WITH_TIMEOUT(comboItems(combo).join('|').contains(port + " ("), 10000);
        QVERIFY2(comboItems(combo).join('|').contains(QStringLiteral("XRL Test Serial Port (%1)").arg(port)),
                 qPrintable(comboItems(combo).join('|')));
        QTRY_COMPARE_WITH_TIMEOUT(led->accessibleName(), QStringLiteral("Device connected"), 10000);
        QCOMPARE(combo->currentText().left(port.size() + 1), port + " ");

        QVERIFY(adapter.remove());
        drainEvents();
        QVERIFY(comboItems(combo).join('|').contains(port + " ("));
        const PortBroadcast removal = portBroadcast(port);
        sendDeviceChange(&w, DBT_DEVICEREMOVECOMPLETE, &removal);
        QTRY_VERIFY_WITH_TIMEOUT(!comboItems(combo).join('|').contains(port + " ("), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(led->accessibleName(), QStringLiteral("Device DISCONNECTED"), 10000);
    }

    // "From this computer...": a USB device interface that arrives makes the
    // picker read its list again, and so does its removal.
    // The window and the guide's show the tool's icon in their title bars and
    // the taskbar (what WM_GETICON answers), big and small.
    void windowsShowTheToolsIcon()
    {
        XRLConfigTool w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showUserGuide();
        auto* guide = w.findChild<UserGuideWindow*>();
        QVERIFY2(guide && guide->isVisible(), "Help > User guide showed no window");
        for (QWidget* window : {static_cast<QWidget*>(&w), static_cast<QWidget*>(guide)}) {
            const HWND handle = reinterpret_cast<HWND>(window->winId());
            for (const WPARAM which : {WPARAM(ICON_BIG), WPARAM(ICON_SMALL)}) {
                const auto icon = reinterpret_cast<HICON>(::SendMessageW(handle, WM_GETICON, which, 0));
                const QString problem = winicon::iconProblem(icon);
                QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("%1 icon of %2: %3")
                                                           .arg(which == ICON_BIG ? "big" : "small",
                                                                window->windowTitle(), problem)));
            }
        }
        // A Windows reader meets the guide's Windows section first (installing,
        // COM ports, xrlctl.exe from cmd), right under the title.
        auto* contents = guide->findChild<QTreeWidget*>(QStringLiteral("guideContents"));
        QVERIFY(contents && contents->topLevelItemCount() > 0 && contents->topLevelItem(0)->childCount() > 1);
        QCOMPARE(contents->topLevelItem(0)->child(0)->text(0), QStringLiteral("Windows"));
        QCOMPARE(contents->topLevelItem(0)->child(1)->text(0), QStringLiteral("Make a policy"));
    }

    void oneUsbListingForBothFaces_data();
    void oneUsbListingForBothFaces();

    void usbPickerReadsAgain()
    {
        UsbDeviceMonitor monitor;
        UsbDevicePicker picker(&monitor);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        auto* tree = picker.findChild<QTreeWidget*>("treeDevices");
        QVERIFY(tree);
        const QString serial = QStringLiteral("XRLWINTEST1");
        QVERIFY(!serials(tree).contains(serial));

        const QString id = QStringLiteral("USB\\VID_0781&PID_5567\\") + serial;
        FakeDevice stick(GUID_DEVCLASS_USB, id, 0);
        QVERIFY(stick.ok());
        QVERIFY(stick.setProperty(SPDRP_HARDWAREID,
                                  {QStringLiteral("USB\\VID_0781&PID_5567&REV_0100"),
                                   QStringLiteral("USB\\VID_0781&PID_5567")},
                                  true));
        QVERIFY(stick.setProperty(SPDRP_COMPATIBLEIDS,
                                  {QStringLiteral("USB\\Class_08&SubClass_06&Prot_50"),
                                   QStringLiteral("USB\\Class_08&SubClass_06"), QStringLiteral("USB\\Class_08")},
                                  true));
        QVERIFY(stick.setProperty(SPDRP_MFG, {QStringLiteral("SanDisk")}, false));
        QVERIFY(stick.setProperty(SPDRP_DEVICEDESC, {QStringLiteral("Cruzer Blade")}, false));
        QVERIFY(stick.registerIt());
        drainEvents();
        QVERIFY(!serials(tree).contains(serial));

        const QString path = QStringLiteral("\\\\?\\USB#VID_0781&PID_5567#%1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
                                 .arg(serial);
        const InterfaceBroadcast arrival = interfaceBroadcast(path);
        sendDeviceChange(&picker, DBT_DEVICEARRIVAL, &arrival);
        QTRY_VERIFY_WITH_TIMEOUT(serials(tree).contains(serial), 10000);
        const QTreeWidgetItem* item = tree->findItems(serial, Qt::MatchExactly, UsbDevicePicker::ColSerial).value(0);
        QVERIFY(item);
        QCOMPARE(item->text(UsbDevicePicker::ColVidPid).toLower(), QStringLiteral("0781:5567"));
        QCOMPARE(item->text(UsbDevicePicker::ColClass), QStringLiteral("08/06/50"));

        QVERIFY(stick.remove());
        drainEvents();
        QVERIFY(serials(tree).contains(serial));
        const InterfaceBroadcast removal = interfaceBroadcast(path);
        sendDeviceChange(&picker, DBT_DEVICEREMOVECOMPLETE, &removal);
        QTRY_VERIFY_WITH_TIMEOUT(!serials(tree).contains(serial), 10000);
    }
};

void TestWinDesktop::oneUsbListingForBothFaces_data()
{
    // Hardware IDs, compatible IDs and interfaces' compatible IDs as a driver
    // gives them; what both faces must make of them.
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("hardwareIds");
    QTest::addColumn<QStringList>("compatibleIds");
    QTest::addColumn<QStringList>("interfaceCompatibleIds"); // one interface "&MI_nn" each
    QTest::addColumn<QString>("ruleClass");                  // cc:ss:pp
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("hub");
    QTest::newRow("stick-with-serial")
        << QStringLiteral("USB\\VID_0781&PID_5568\\XRLLIST1")
        << QStringList{"USB\\VID_0781&PID_5568&REV_0126", "USB\\VID_0781&PID_5568"}
        << QStringList{"USB\\Class_08&SubClass_06&Prot_50", "USB\\Class_08&SubClass_06", "USB\\Class_08"}
        << QStringList() << "08:06:50"
        << "XRLLIST1" << false;
    QTest::newRow("composite-keyboard-and-mouse-windows-made-serial")
        << QStringLiteral("USB\\VID_046D&PID_C52C\\6&1A2B3C4D&0&2")
        << QStringList{"USB\\VID_046D&PID_C52C&REV_1201", "USB\\VID_046D&PID_C52C"}
        << QStringList{"USB\\DevClass_00&SubClass_00&Prot_00", "USB\\COMPOSITE"}
        << QStringList{"USB\\Class_03&SubClass_01&Prot_01", "USB\\Class_03&SubClass_01&Prot_02"} << "03:01:01"
        << "" << false;
    QTest::newRow("hub") << QStringLiteral("USB\\VID_05E3&PID_0610\\XRLHUB1")
                         << QStringList{"USB\\VID_05E3&PID_0610&REV_9226", "USB\\VID_05E3&PID_0610"}
                         << QStringList{"USB\\Class_09&SubClass_00&Prot_01", "USB\\Class_09"} << QStringList()
                         << "09:00:01"
                         << "XRLHUB1" << true;
}

// "From this computer..." and xrlctl.exe explain --local read one listing
// (SetupAPI's devices of the USB enumerator): a device made with SetupAPI is
// in both, with the same identity.
void TestWinDesktop::oneUsbListingForBothFaces()
{
    QFETCH(QString, id);
    QFETCH(QStringList, hardwareIds);
    QFETCH(QStringList, compatibleIds);
    QFETCH(QStringList, interfaceCompatibleIds);
    QFETCH(QString, ruleClass);
    QFETCH(QString, serial);
    QFETCH(bool, hub);
    QVERIFY2(!qEnvironmentVariable("XRL_XRLCTL_EXE").isEmpty(),
             "XRL_XRLCTL_EXE is not set: run through scripts/test-windows");

    FakeDevice device(GUID_DEVCLASS_USB, id, 0);
    QVERIFY(device.ok());
    QVERIFY(device.setProperty(SPDRP_HARDWAREID, hardwareIds, true));
    QVERIFY(device.setProperty(SPDRP_COMPATIBLEIDS, compatibleIds, true));
    QVERIFY(
        device.setProperty(SPDRP_MFG, {QStringLiteral("Maker of %1").arg(id.section('\\', 1, 1))}, false));
    QVERIFY(device.setProperty(SPDRP_DEVICEDESC, {QStringLiteral("Product %1").arg(id.section('\\', 1, 1))},
                               false));
    QVERIFY(device.registerIt());
    std::vector<std::unique_ptr<FakeDevice>> interfaces;
    for (int i = 0; i < interfaceCompatibleIds.size(); ++i) {
        const QString interfaceId = QStringLiteral("%1&MI_%2\\7&%3")
                                        .arg(id.section('\\', 0, 1))
                                        .arg(i, 2, 10, QLatin1Char('0'))
                                        .arg(i);
        interfaces.push_back(std::make_unique<FakeDevice>(GUID_DEVCLASS_HIDCLASS, interfaceId, 0));
        QVERIFY(interfaces.back()->ok());
        QVERIFY(interfaces.back()->setProperty(SPDRP_COMPATIBLEIDS, {interfaceCompatibleIds.at(i)}, true));
        QVERIFY(interfaces.back()->registerIt());
    }

    // The window's face.
    UsbDeviceMonitor monitor;
    QVERIFY(monitor.isValid());
    LocalUsbDevice listed;
    QVERIFY2(monitor.device(id, listed), qPrintable(id));
    const UsbClassTriple t = listed.peripheral.ruleClass();
    const QString shownClass =
        QStringLiteral("%1:%2:%3").arg(hex(t.usbClass, 2), hex(t.usbSubclass, 2), hex(t.usbProtocol, 2));
    QCOMPARE(shownClass, ruleClass);
    QCOMPARE(listed.peripheral.serial, serial);
    QCOMPARE(listed.hub, hub);
    QCOMPARE(hex(listed.peripheral.vendorId, 4), hardwareIds.first().mid(8, 4).toLower());

    // xrlctl's face: the same device, the same fields.
    QString said;
    const QMap<QString, QJsonObject> devices = xrlctlLocalDevices(said);
    QVERIFY2(devices.contains(id), qPrintable(said));
    const QJsonObject d = devices.value(id);
    QCOMPARE(d.value("source").toString(), QStringLiteral("local"));
    QCOMPARE(
        QStringLiteral("%1:%2:%3")
            .arg(d.value("class").toString(), d.value("subclass").toString(), d.value("protocol").toString()),
        ruleClass);
    QCOMPARE(d.value("vendorId").toString(), hex(listed.peripheral.vendorId, 4));
    QCOMPARE(d.value("productId").toString(), hex(listed.peripheral.productId, 4));
    QCOMPARE(d.value("deviceRelease").toString(), hex(listed.peripheral.deviceBcd, 4));
    QCOMPARE(d.value("serial").toString(), serial);
    QCOMPARE(d.value("manufacturer").toString(), listed.peripheral.manufacturer);
    QCOMPARE(d.value("product").toString(), listed.peripheral.product);
    QVERIFY(!listed.peripheral.manufacturer.isEmpty());
    // Only a device's own entry: its interfaces are not devices of their own.
    for (const QString& name : devices.keys())
        QVERIFY2(!name.contains(QLatin1String("&MI_"), Qt::CaseInsensitive), qPrintable(name));
}

int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    // Real native windows: Wine's desktop on Xvfb (scripts/test-windows).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows");
    QApplication app(argc, argv);
    CQTConfigMgr::instance().initialize();
    TestWinDesktop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windesktop.moc"
