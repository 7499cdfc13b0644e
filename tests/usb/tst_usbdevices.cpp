// The USB devices of this computer: UsbDeviceMonitor and UsbDevicePicker
// against a umockdev testbed (run under umockdev-wrapper).

#include "policy/fields.h"
#include "policy/policy.h"
#include "platform/desktop/usbdevicemonitor.h"
#include "ui/usbdevicepicker.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QLabel>
#include <QTemporaryDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

// Qt's "signals" keyword would clash with a glib struct member.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <vector>

namespace {

using Attributes = QList<QPair<QByteArray, QByteArray>>;

// These constants are the paths the testbed has to hand back: a child's path is its parent's path
// plus "/" and its name. addStandardDevices() compares each created device with its constant, so a
// mistyped path fails there and not in some later lookup.
const QString kPci = QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0");
const QString kRootHub = kPci + QStringLiteral("/usb1");
const QString kKeyboard = kRootHub + QStringLiteral("/1-1");
const QString kStick = kRootHub + QStringLiteral("/1-2");
const QString kComposite = kRootHub + QStringLiteral("/1-3");
const QString kHub = kRootHub + QStringLiteral("/1-4");
const QString kMouse = kHub + QStringLiteral("/1-4.1");
// This one is left out of addStandardDevices(), so a monitor starts without it and
// pluggedInDeviceAppears() can add it as something new.
const QString kPluggedIn = kRootHub + QStringLiteral("/1-5");
const char kStickSerial[] = "4C530001230101117433";

// Builds the sysfs attributes of a device. The class triple is written as
// "class/subclass/protocol" and needs all three parts, because they are picked by index:
// "09/00/01" gives bDeviceClass 09, bDeviceSubClass 00 and bDeviceProtocol 01.
Attributes deviceAttributes(const char* vid, const char* pid, const char* bcd, const char* classTriple,
                            const char* manufacturer, const char* product, const char* serial = nullptr)
{
    const QList<QByteArray> triple = QByteArray(classTriple).split('/');
    Attributes a{{"idVendor", vid},          {"idProduct", pid},         {"bcdDevice", bcd},
                 {"bDeviceClass", triple[0]}, {"bDeviceSubClass", triple[1]}, {"bDeviceProtocol", triple[2]},
                 {"bNumConfigurations", "1"}, {"speed", "480"}};
    // A null text leaves the attribute out altogether, like a device that reports no such string.
    // The composite device has no manufacturer this way, and the monitor is expected to give an
    // empty string for it.
    if (manufacturer)
        a.append(qMakePair(QByteArray("manufacturer"), QByteArray(manufacturer)));
    if (product)
        a.append(qMakePair(QByteArray("product"), QByteArray(product)));
    if (serial)
        a.append(qMakePair(QByteArray("serial"), QByteArray(serial)));
    return a;
}

// bInterfaceNumber has to stay the first entry: addStandardDevices() takes the interface's name
// from the first attribute without looking at its key.
Attributes interfaceAttributes(const char* number, const char* classTriple)
{
    const QList<QByteArray> triple = QByteArray(classTriple).split('/');
    return {{"bInterfaceNumber", number},
            {"bAlternateSetting", "00"},
            {"bInterfaceClass", triple[0]},
            {"bInterfaceSubClass", triple[1]},
            {"bInterfaceProtocol", triple[2]}};
}

// Writes a triple in the notation the attribute helpers take, two hex digits each with leading
// zeros: 14, 1, 0 becomes "0e/01/00". Expected values can then be written the same way as the
// devices themselves.
QString tripleText(const UsbClassTriple& t)
{
    return QStringLiteral("%1/%2/%3")
        .arg(t.usbClass, 2, 16, QLatin1Char('0'))
        .arg(t.usbSubclass, 2, 16, QLatin1Char('0'))
        .arg(t.usbProtocol, 2, 16, QLatin1Char('0'));
}

// Keeps the order of the peripheral's list, so comparing the result checks the sorting of the
// interfaces as well as their classes.
QStringList interfaceTexts(const UsbPeripheral& p)
{
    QStringList texts;
    for (const UsbClassTriple& t : p.interfaces)
        texts << tripleText(t);
    return texts;
}

// The picker's parts are found by object name, so renaming one in the dialog breaks these helpers.
// The result is null if there is no such child, and the other helpers use it unchecked.
QTreeWidget* deviceTree(QWidget* picker)
{
    return picker->findChild<QTreeWidget*>(QStringLiteral("treeDevices"));
}

// The VID:PID column of every row, in order.
QStringList listedIds(QWidget* picker)
{
    QStringList ids;
    QTreeWidget* tree = deviceTree(picker);
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        ids << tree->topLevelItem(row)->text(UsbDevicePicker::ColVidPid);
    return ids;
}

// Gives null both when no row has the id and when several have it, so a device listed twice fails
// a test just as a missing one does. The list is rebuilt when devices come or go, so fetch the row
// again after an event instead of keeping the pointer.
QTreeWidgetItem* rowWithId(QWidget* picker, const QString& id)
{
    const QList<QTreeWidgetItem*> found =
        deviceTree(picker)->findItems(id, Qt::MatchExactly, UsbDevicePicker::ColVidPid);
    return found.size() == 1 ? found.first() : nullptr;
}

// findChild() also finds hidden widgets, so a result here does not mean that the note is showing;
// the tests ask isVisible() for that.
QLabel* emptyNote(QWidget* picker)
{
    return picker->findChild<QLabel*>(QStringLiteral("labelNoDevices"));
}

QPushButton* okButton(QWidget* picker)
{
    return picker->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
}

} // namespace

// Qt Test runs the private slots in the order of declaration and feeds each test the rows of its
// _data slot. init() and cleanup() run around every row, so a test may plug, unplug or replace
// devices without affecting the next one.
class TestUsbDevices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void monitorListsDevices_data();
    void monitorListsDevices();
    void pickerHidesHubsUntilChecked();
    void pluggedInDeviceAppears_data();
    void pluggedInDeviceAppears();
    void unpluggedDeviceDisappears_data();
    void unpluggedDeviceDisappears();
    void chooseReturnsDevice_data();
    void chooseReturnsDevice();
    void ruleDescription_data();
    void ruleDescription();
    void pickerSaysWhyNoUsbBus();
    void pickerSaysWhenOnlyHubs();
    void noDevicesReason();
    void explainLocalAndThePickerAgree_data();
    void explainLocalAndThePickerAgree();

private:
    QString addUsb(const QString& parent, const char* name, const Attributes& attributes, const char* devtype);
    void addStandardDevices();

    // Holds one reference. Tests that need a different machine release this testbed, then make
    // another and store it here, so that two do not exist at once and cleanup() releases whichever
    // is current.
    UMockdevTestbed* m_testbed = nullptr;
};

void TestUsbDevices::initTestCase()
{
    // Only a testbed's presence tells whether the preloaded library is there.
    UMockdevTestbed* testbed = umockdev_testbed_new();
    // The answer is kept in a variable so that the testbed is released before QVERIFY2, which
    // returns from the function when it fails. A failure here makes Qt Test skip all the tests,
    // which would otherwise look at the real machine's devices.
    const bool mocked = umockdev_in_mock_environment();
    g_object_unref(testbed);
    QVERIFY2(mocked, "run this test under umockdev-wrapper");
}

// A fresh testbed for every test: the devices of addStandardDevices() and
// nothing of the machine's own.
void TestUsbDevices::init()
{
    m_testbed = umockdev_testbed_new();
    QVERIFY(m_testbed);
    // A failing QCOMPARE in there returns from the helper alone, but the failure is recorded, and
    // Qt Test does not run a test function whose init() failed.
    addStandardDevices();
}

void TestUsbDevices::cleanup()
{
    // Runs after a failed test too, so a QVERIFY that returns early does not leave its testbed
    // behind. Monitors and pickers are locals of the tests and are gone by now.
    g_object_unref(m_testbed);
    m_testbed = nullptr;
}

// Adds one entry of the usb subsystem below the parent and returns its sysfs path. Tests that want
// the monitor to hear of it send the uevent themselves afterwards.
QString TestUsbDevices::addUsb(const QString& parent, const char* name, const Attributes& attributes,
                               const char* devtype)
{
    // umockdev takes a flat list of name, value, name, value, closed by a null pointer. The
    // entries point into the byte arrays of the attributes argument, which outlives the call; the
    // casts are there because the C interface takes non-const strings.
    std::vector<gchar*> attributeList;
    for (const auto& a : attributes) {
        attributeList.push_back(const_cast<gchar*>(a.first.constData()));
        attributeList.push_back(const_cast<gchar*>(a.second.constData()));
    }
    attributeList.push_back(nullptr);
    const QByteArray devtypeText(devtype);
    // Devices and interfaces share the usb subsystem; DEVTYPE is what tells a usb_device from a
    // usb_interface.
    gchar* properties[] = {const_cast<gchar*>("DEVTYPE"), const_cast<gchar*>(devtypeText.constData()), nullptr};
    const QByteArray parentPath = parent.toUtf8();
    // The returned path belongs to the caller, so it is copied into a QString and then freed with
    // g_free().
    gchar* path = umockdev_testbed_add_devicev(m_testbed, "usb", name, parentPath.constData(),
                                               attributeList.data(), properties);
    const QString result = QString::fromUtf8(path);
    g_free(path);
    return result;
}

void TestUsbDevices::addStandardDevices()
{
    // The controller comes first because the root hub is created below it. The null after the name
    // means no parent; of the two at the end, the first closes the attributes and the second the
    // properties.
    gchar* pci = umockdev_testbed_add_device(m_testbed, "pci", "pci0000:00/0000:00:14.0", nullptr,
                                             "class", "0x0c0330", nullptr, nullptr);
    QCOMPARE(QString::fromUtf8(pci), kPci);
    g_free(pci);

    // A device with its interfaces. The path is the full expected one; the loop below splits it
    // into parent and name.
    struct Spec
    {
        QString path;
        Attributes device;
        QList<Attributes> interfaces;
    };
    // Parents have to come before their children: the root hub first, and the hub before the mouse
    // behind it. The order is also the order of the paths, in which the picker is expected to list
    // the devices.
    const QList<Spec> specs = {
        {kRootHub,
         deviceAttributes("1d6b", "0002", "0601", "09/00/01", "Linux 6.1.0-18-amd64 xhci-hcd", "xHCI Host Controller",
                          "0000:00:14.0"),
         {interfaceAttributes("00", "09/00/00")}},
        {kKeyboard, deviceAttributes("046d", "c31c", "6400", "00/00/00", "Logitech", "USB Keyboard"),
         {interfaceAttributes("00", "03/01/01")}},
        {kStick,
         deviceAttributes("0951", "1666", "0110", "00/00/00", "Kingston", "DataTraveler 3.0", kStickSerial),
         {interfaceAttributes("00", "08/06/50")}},
        // Interfaces created out of order: listed by interface all the same.
        {kComposite, deviceAttributes("046d", "0825", "0012", "ef/02/01", nullptr, "Webcam C270", "A1B2C3D4"),
         {interfaceAttributes("01", "01/01/00"), interfaceAttributes("00", "0e/01/00")}},
        {kHub, deviceAttributes("05e3", "0608", "6060", "09/00/01", "GenesysLogic", "USB2.0 Hub"),
         {interfaceAttributes("00", "09/00/00")}},
        {kMouse, deviceAttributes("046d", "c077", "7200", "00/00/00", "Logitech", "USB Optical Mouse"),
         {interfaceAttributes("00", "03/01/02")}},
    };
    for (const Spec& spec : specs) {
        // For the mouse, ".../1-4/1-4.1" splits into the parent ".../1-4" and the name "1-4.1".
        // Comparing the created path with the whole one proves that the two parts were put
        // together as expected.
        const int slash = spec.path.lastIndexOf(QLatin1Char('/'));
        const QByteArray name = spec.path.mid(slash + 1).toUtf8();
        QCOMPARE(addUsb(spec.path.left(slash), name.constData(), spec.device, "usb_device"), spec.path);
        for (const Attributes& i : spec.interfaces) {
            // Interfaces are named device:configuration.interface, with the number in plain
            // decimal: "01" of the composite device becomes 1, and the name "1-3:1.1".
            const QByteArray interfaceName = name + ":1." + QByteArray::number(i.first().second.toInt());
            addUsb(spec.path, interfaceName.constData(), i, "usb_interface");
        }
    }
}

void TestUsbDevices::monitorListsDevices_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("vidPid");
    QTest::addColumn<quint16>("bcd");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("deviceClass");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<bool>("hub");
    QTest::addColumn<bool>("rootHub");
    // What a rule for the device would hold, in this order: class, subclass, protocol, vendor,
    // product, release, serial number. A missing serial number stays an empty field.
    QTest::addColumn<QStringList>("ruleFields");

    // The device says 00/00/00, which in USB leaves the class to the interfaces, so the rule has
    // 03, 01, 01 from its interface, while deviceClass still reports the zeros.
    QTest::newRow("keyboard: class 0, rule takes its interface's class")
        << kKeyboard << "046d:c31c" << quint16(0x6400) << "" << "Logitech" << "USB Keyboard" << "00/00/00"
        << QStringList{"03/01/01"} << false << false
        << QStringList{"03", "01", "01", "046d", "c31c", "6400", ""};
    QTest::newRow("storage stick with a serial number")
        << kStick << "0951:1666" << quint16(0x0110) << kStickSerial << "Kingston" << "DataTraveler 3.0"
        << "00/00/00" << QStringList{"08/06/50"} << false << false
        << QStringList{"08", "06", "50", "0951", "1666", "0110", kStickSerial};
    // The testbed creates interface 01 before 00, yet 0e/01/00, which is number 00, is expected
    // first. The device has a class of its own, so the rule takes ef, 02, 01 and not a class from
    // the interfaces.
    QTest::newRow("composite: own class, interfaces by number")
        << kComposite << "046d:0825" << quint16(0x0012) << "A1B2C3D4" << "" << "Webcam C270" << "ef/02/01"
        << QStringList{"0e/01/00", "01/01/00"} << false << false
        << QStringList{"ef", "02", "01", "046d", "0825", "0012", "A1B2C3D4"};
    // The mouse's directory lies inside the hub's, and the mouse's interface inside that. A search
    // through the whole subtree would wrongly add 03/01/02 here.
    QTest::newRow("hub: its own interface, not those of the device behind it")
        << kHub << "05e3:0608" << quint16(0x6060) << "" << "GenesysLogic" << "USB2.0 Hub" << "09/00/01"
        << QStringList{"09/00/00"} << true << false
        << QStringList{"09", "00", "01", "05e3", "0608", "6060", ""};
    QTest::newRow("device behind the hub")
        << kMouse << "046d:c077" << quint16(0x7200) << "" << "Logitech" << "USB Optical Mouse" << "00/00/00"
        << QStringList{"03/01/02"} << false << false
        << QStringList{"03", "01", "02", "046d", "c077", "7200", ""};
    QTest::newRow("root hub")
        << kRootHub << "1d6b:0002" << quint16(0x0601) << "0000:00:14.0" << "Linux 6.1.0-18-amd64 xhci-hcd"
        << "xHCI Host Controller" << "09/00/01" << QStringList{"09/00/00"} << true << true
        << QStringList{"09", "00", "01", "1d6b", "0002", "0601", "0000:00:14.0"};
}

void TestUsbDevices::monitorListsDevices()
{
    QFETCH(QString, path);
    QFETCH(QString, vidPid);
    QFETCH(quint16, bcd);
    QFETCH(QString, serial);
    QFETCH(QString, manufacturer);
    QFETCH(QString, product);
    QFETCH(QString, deviceClass);
    QFETCH(QStringList, interfaces);
    QFETCH(bool, hub);
    QFETCH(bool, rootHub);
    QFETCH(QStringList, ruleFields);

    UsbDeviceMonitor monitor;
    QVERIFY(monitor.isValid());
    // Devices only: the interfaces and the PCI controller are not listed.
    QCOMPARE(monitor.devices().size(), 6);

    // device() fills in its second argument and returns whether the path is known;
    // unpluggedDeviceDisappears() checks the false case.
    LocalUsbDevice device;
    QVERIFY(monitor.device(path, device));
    const UsbPeripheral& p = device.peripheral;
    QCOMPARE(device.sysPath, path);
    QVERIFY(p.present);
    // The ids are numbers in the peripheral, so they are padded to four hex digits to match the
    // table: 0x46d has to read "046d".
    QCOMPARE(QStringLiteral("%1:%2")
                 .arg(p.vendorId, 4, 16, QLatin1Char('0'))
                 .arg(p.productId, 4, 16, QLatin1Char('0')),
             vidPid);
    QCOMPARE(p.deviceBcd, bcd);
    QCOMPARE(p.serial, serial);
    QCOMPARE(p.manufacturer, manufacturer);
    QCOMPARE(p.product, product);
    QCOMPARE(tripleText(p.deviceClass), deviceClass);
    QCOMPARE(interfaceTexts(p), interfaces);
    QCOMPARE(device.hub, hub);
    QCOMPARE(device.rootHub, rootHub);
    QCOMPARE(p.ruleFields(), ruleFields);
}

void TestUsbDevices::pickerHidesHubsUntilChecked()
{
    UsbDeviceMonitor monitor;
    UsbDevicePicker picker(&monitor);
    auto* showHubs = picker.findChild<QCheckBox*>(QStringLiteral("checkBoxShowHubs"));
    QVERIFY(showHubs);
    QVERIFY(deviceTree(&picker));
    // The hidden hubs are the default state, so this has to be checked before the box is touched.
    QVERIFY(!showHubs->isChecked());

    // The mouse 046d:c077 stays listed although the hub it hangs on is hidden: the list is flat,
    // and hiding a hub does not hide what is behind it. With hubs shown, the rows follow the
    // paths, from usb1 through 1-4 to 1-4.1.
    const QStringList withoutHubs{"046d:c31c", "0951:1666", "046d:0825", "046d:c077"};
    const QStringList withHubs{"1d6b:0002", "046d:c31c", "0951:1666", "046d:0825", "05e3:0608", "046d:c077"};
    QCOMPARE(listedIds(&picker), withoutHubs);
    showHubs->setChecked(true);
    QCOMPARE(listedIds(&picker), withHubs);
    showHubs->setChecked(false);
    QCOMPARE(listedIds(&picker), withoutHubs);

    // With XRL_DOCSHOTS_DIR set, the picker as the README shows it is saved there.
    const QString shots = qEnvironmentVariable("XRL_DOCSHOTS_DIR");
    // An unset variable reads as an empty string, so an ordinary run skips this part. The window
    // has to be exposed before it is grabbed, and row 0 is the keyboard because the hubs are
    // hidden again.
    if (!shots.isEmpty()) {
        deviceTree(&picker)->setCurrentItem(deviceTree(&picker)->topLevelItem(0));
        picker.resize(760, 300);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QVERIFY(picker.grab().save(shots + QStringLiteral("/screenshot-from-computer.png")));
    }
}

void TestUsbDevices::pluggedInDeviceAppears_data()
{
    QTest::addColumn<bool>("interfaceLater");
    // The kernel announces a device before its interfaces exist; udev may
    // pass it on either before or after they do.
    QTest::newRow("interface there at the device's event") << false;
    QTest::newRow("interface announced after the device") << true;
}

void TestUsbDevices::pluggedInDeviceAppears()
{
    QFETCH(bool, interfaceLater);

    UsbDeviceMonitor monitor;
    UsbDevicePicker picker(&monitor);
    picker.show();
    // Made before the event is sent, so the signal cannot be missed, and after the monitor, so
    // devices that were there from the start are not counted.
    QSignalSpy added(&monitor, &UsbDeviceMonitor::deviceAdded);
    QVERIFY(!rowWithId(&picker, QStringLiteral("2341:0043")));
    // Selected before anything is plugged in, so that the end of the test can tell whether the
    // selection survives a rebuild of the list.
    rowWithId(&picker, QStringLiteral("046d:c31c"))->setSelected(true);

    // The device is put into the testbed before its event goes out, because its attributes must be
    // readable when the monitor reacts.
    const QString device =
        addUsb(kRootHub, "1-5", deviceAttributes("2341", "0043", "0001", "00/00/00", "Arduino", "Uno", "8573"),
               "usb_device");
    QCOMPARE(device, kPluggedIn);
    QString interface;
    if (!interfaceLater)
        interface = addUsb(device, "1-5:1.0", interfaceAttributes("00", "02/02/01"), "usb_interface");
    umockdev_testbed_uevent(m_testbed, device.toUtf8().constData(), "add");
    QVERIFY(added.wait());
    QCOMPARE(added.first().first().toString(), kPluggedIn);

    // In this case the row first shows the device's own 00/00/00. The interface is added only once
    // that has been seen, so the later 02/02/01 can come only from the interface's event.
    if (interfaceLater) {
        QTRY_VERIFY(rowWithId(&picker, QStringLiteral("2341:0043")));
        QCOMPARE(rowWithId(&picker, QStringLiteral("2341:0043"))->text(UsbDevicePicker::ColClass),
                 QStringLiteral("00/00/00"));
        interface = addUsb(device, "1-5:1.0", interfaceAttributes("00", "02/02/01"), "usb_interface");
        umockdev_testbed_uevent(m_testbed, interface.toUtf8().constData(), "add");
    }
    // QTRY_COMPARE evaluates this again and again while events are processed. The row may be
    // absent in one of these rounds, so a missing row counts as an empty text and is not
    // dereferenced.
    QTRY_COMPARE(rowWithId(&picker, QStringLiteral("2341:0043"))
                     ? rowWithId(&picker, QStringLiteral("2341:0043"))->text(UsbDevicePicker::ColClass)
                     : QString(),
                 QStringLiteral("02/02/01"));
    QTreeWidgetItem* row = rowWithId(&picker, QStringLiteral("2341:0043"));
    QCOMPARE(row->text(UsbDevicePicker::ColName), QStringLiteral("Arduino Uno"));
    QCOMPARE(row->text(UsbDevicePicker::ColSerial), QStringLiteral("8573"));
    QCOMPARE(row->text(UsbDevicePicker::ColRelease), QStringLiteral("0001"));
    // The interface's own event may refresh the device, but it must not be reported as a second
    // device. The monitor then holds the six standard devices and this one, seven in all.
    QCOMPARE(added.size(), 1);
    QCOMPARE(monitor.devices().size(), 7);
    // The list was rebuilt around the selection the user had made.
    QCOMPARE(picker.chosenDevice().ruleFields(), (QStringList{"03", "01", "01", "046d", "c31c", "6400", ""}));
    QVERIFY(okButton(&picker)->isEnabled());
}

void TestUsbDevices::unpluggedDeviceDisappears_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("interfaceEvent");
    QTest::addColumn<QStringList>("remaining");

    QTest::newRow("keyboard, interface event first") << kKeyboard << "046d:c31c" << true
                                                     << QStringList{"0951:1666", "046d:0825", "046d:c077"};
    QTest::newRow("storage stick, interface event first") << kStick << "0951:1666" << true
                                                          << QStringList{"046d:c31c", "046d:0825", "046d:c077"};
    // No event for an interface is sent here, so the device's own event has to be enough to drop
    // it.
    QTest::newRow("composite device, its own event only") << kComposite << "046d:0825" << false
                                                          << QStringList{"046d:c31c", "0951:1666", "046d:c077"};
}

void TestUsbDevices::unpluggedDeviceDisappears()
{
    QFETCH(QString, path);
    QFETCH(QString, id);
    QFETCH(bool, interfaceEvent);
    QFETCH(QStringList, remaining);

    UsbDeviceMonitor monitor;
    UsbDevicePicker picker(&monitor);
    picker.show();
    QSignalSpy removed(&monitor, &UsbDeviceMonitor::deviceRemoved);
    QTreeWidgetItem* row = rowWithId(&picker, id);
    QVERIFY(row);
    // Selecting the row enables OK, which gives the check at the end something to see change.
    row->setSelected(true);
    QVERIFY(okButton(&picker)->isEnabled());

    // As the kernel does it: the interface goes first, then the device.
    const QByteArray devicePath = path.toUtf8();
    // The name after the last slash is repeated as the start of the interface's name:
    // ".../usb1/1-1" becomes ".../usb1/1-1/1-1:1.0".
    const QByteArray interfacePath = devicePath + devicePath.mid(devicePath.lastIndexOf('/')) + ":1.0";
    if (interfaceEvent)
        umockdev_testbed_uevent(m_testbed, interfacePath.constData(), "remove");
    // The event is sent while the testbed still has the device, which is taken out right after.
    // The test lets the event loop run only in the wait below, when the device's directory is
    // already gone, as it is after a real unplug.
    umockdev_testbed_uevent(m_testbed, devicePath.constData(), "remove");
    umockdev_testbed_remove_device(m_testbed, devicePath.constData());

    QVERIFY(removed.wait());
    // One signal for the device, even in the rows where its interface was announced as removed
    // before it.
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().toString(), path);
    // Retried, because the picker may catch up after the spy has seen the monitor's signal.
    QTRY_COMPARE(listedIds(&picker), remaining);
    LocalUsbDevice gone;
    QVERIFY(!monitor.device(path, gone));
    // The selected device went away: nothing to accept.
    QVERIFY(!okButton(&picker)->isEnabled());
    QVERIFY(!picker.chosenDevice().present);
}

void TestUsbDevices::chooseReturnsDevice_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("ruleFields");
    QTest::addColumn<QString>("description");

    QTest::newRow("keyboard, OK") << "046d:c31c" << false << true
                                  << QStringList{"03", "01", "01", "046d", "c31c", "6400", ""}
                                  << "Logitech USB Keyboard";
    QTest::newRow("storage stick, double click")
        << "0951:1666" << true << true << QStringList{"08", "06", "50", "0951", "1666", "0110", kStickSerial}
        << "Kingston DataTraveler 3.0";
    QTest::newRow("composite, no manufacturer") << "046d:0825" << false << true
                                                << QStringList{"ef", "02", "01", "046d", "0825", "0012", "A1B2C3D4"}
                                                << "Webcam C270";
    // The fields and the description of this row are not looked at: a cancelled choice is checked
    // for having left the caller's value alone.
    QTest::newRow("cancelled") << "046d:c31c" << false << false << QStringList{} << "";
}

// Through chooseComputerUsbDevice, as the rule editor calls it: the user
// selects a row and accepts (OK or double click) or cancels.
void TestUsbDevices::chooseReturnsDevice()
{
    QFETCH(QString, id);
    QFETCH(bool, doubleClick);
    QFETCH(bool, accepted);
    QFETCH(QStringList, ruleFields);
    QFETCH(QString, description);

    // Starts as a failure and is cleared once the picker has been found, so the test also fails if
    // the code below does not run or meets some other dialog.
    QString failure = QStringLiteral("the picker did not show");
    // chooseComputerUsbDevice() does not return until its dialog closes, so the user's part has to
    // be queued beforehand. The timer fires once the dialog's event loop is running.
    QTimer::singleShot(0, this, [&]() {
        QWidget* modal = QApplication::activeModalWidget();
        auto* picker = qobject_cast<UsbDevicePicker*>(modal);
        // A different modal window is closed, since the blocked call could otherwise wait on it
        // for good; the failure text stays as it was set.
        if (!picker) {
            if (modal)
                modal->close();
            return;
        }
        failure.clear();
        QTreeWidgetItem* row = rowWithId(picker, id);
        QPushButton* ok = okButton(picker);
        // Nothing is selected when the picker opens, so OK has to be disabled. Every way out of
        // this function closes the dialog, or the test would hang.
        if (!row || ok->isEnabled()) {
            failure = QStringLiteral("no row %1, or OK enabled without a selection").arg(id);
            picker->reject();
            return;
        }
        // A row is selected before cancelling to show that a selection alone does not reach the
        // caller.
        if (!accepted) {
            row->setSelected(true);
            picker->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                ->button(QDialogButtonBox::Cancel)
                ->click();
        } else if (doubleClick) {
            // Item views receive the mouse on their viewport, and visualItemRect() is in the
            // viewport's coordinates. The plain click comes first because a real double click
            // starts with one, and it selects the row.
            QTreeWidget* tree = deviceTree(picker);
            const QPoint centre = tree->visualItemRect(row).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        } else {
            row->setSelected(true);
            if (!ok->isEnabled())
                failure = QStringLiteral("OK disabled with a row selected");
            QTest::mouseClick(ok, Qt::LeftButton);
        }
        // Accepting or rejecting hides a dialog at once, so one that is still visible did not
        // react. Rejecting it lets the blocked call return and the failure be reported.
        if (picker->isVisible()) {
            failure = QStringLiteral("the picker stayed open");
            picker->reject();
        }
    });

    UsbPeripheral chosen;
    chosen.vendorId = 0xabcd; // untouched when cancelled
    const bool result = chooseComputerUsbDevice(nullptr, chosen);
    // Checked before the result, so that a problem inside the timer's function is reported in its
    // own words and not as a wrong return value.
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(result, accepted);
    if (accepted) {
        QVERIFY(chosen.present);
        QCOMPARE(chosen.ruleFields(), ruleFields);
        QCOMPARE(ruleDescriptionFor(chosen), description);
    } else {
        QVERIFY(!chosen.present);
        QCOMPARE(chosen.vendorId, quint16(0xabcd));
    }
}

void TestUsbDevices::ruleDescription_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("description");

    // As many letters as a description may have. The row names and the texts of the last two rows
    // are written for a limit of 40 and have to be changed along with the constant.
    const QString forty = QStringLiteral("A").repeated(policy::kDescriptionMaxChars);
    QTest::newRow("manufacturer and product") << "Logitech" << "USB Keyboard" << "Logitech USB Keyboard";
    QTest::newRow("product only") << "" << "USB Keyboard" << "USB Keyboard";
    QTest::newRow("manufacturer only") << "Logitech" << "" << "Logitech";
    QTest::newRow("no names") << "" << "" << "";
    QTest::newRow("blanks around and between") << "  Kingston " << " DataTraveler  3.0  "
                                               << "Kingston DataTraveler 3.0";
    // 20 letters, one blank and 19 letters make exactly 40, so nothing may be cut.
    QTest::newRow("exactly 40 characters") << forty.left(20) << forty.left(19) << forty.left(20) + " " + forty.left(19);
    // The manufacturer has 30 characters and the blank makes 31, which leaves room for nine of the
    // product's: "And A Pro". The cut may fall inside a word.
    QTest::newRow("cut at 40") << "Manufacturer Name That Is Long" << "And A Product Name Too"
                               << "Manufacturer Name That Is Long And A Pro";
    // 30 characters, a blank and "Products" make 39, so the 40th would be the blank before
    // "Longer". It is dropped, and the result is one character shorter than the limit.
    QTest::newRow("cut before a blank drops it") << "Manufacturer Name That Is Long" << "Products Longer"
                                                 << "Manufacturer Name That Is Long Products";
}

void TestUsbDevices::ruleDescription()
{
    QFETCH(QString, manufacturer);
    QFETCH(QString, product);
    QFETCH(QString, description);

    UsbPeripheral device;
    device.manufacturer = manufacturer;
    device.product = product;
    const QString result = ruleDescriptionFor(device);
    QCOMPARE(result, description);
    // Checked against the constant as well, so each row also proves the limit and not just its own
    // text.
    QVERIFY(result.size() <= policy::kDescriptionMaxChars);
}

// A computer without a USB bus in /sys (a container): the picker says why its list is empty,
// and the note goes away as soon as a device appears.
void TestUsbDevices::pickerSaysWhyNoUsbBus()
{
    // init() has already filled a testbed with the standard devices, so it is replaced by an empty
    // one before the monitor is made.
    g_object_unref(m_testbed);
    m_testbed = umockdev_testbed_new();
    QVERIFY(m_testbed);

    UsbDeviceMonitor monitor;
    QVERIFY(monitor.devices().isEmpty());
    UsbDevicePicker picker(&monitor);
    // The picker has to be shown, because a label in a hidden window counts as not visible
    // whatever its text.
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(deviceTree(&picker)->topLevelItemCount(), 0);
    QLabel* note = emptyNote(&picker);
    QVERIFY(note);
    QVERIFY(note->isVisible());
    QVERIFY2(note->text().contains(QStringLiteral("/sys/bus/usb is missing")), qPrintable(note->text()));
    QVERIFY(!okButton(&picker)->isEnabled());

    // With XRL_DOCSHOTS_DIR set, a picture of the empty picker is saved there.
    const QString shots = qEnvironmentVariable("XRL_DOCSHOTS_DIR");
    if (!shots.isEmpty()) {
        picker.resize(760, 260);
        QVERIFY(picker.grab().save(shots + QStringLiteral("/screenshot-no-usb.png")));
    }

    gchar* pci = umockdev_testbed_add_device(m_testbed, "pci", "pci0000:00/0000:00:14.0", nullptr, "class",
                                             "0x0c0330", nullptr, nullptr);
    g_free(pci);
    // The same monitor and picker see the bus come into being. The keyboard sits directly below
    // the controller to keep the setup small, and it has its interface before the event is sent.
    const QString device = addUsb(kPci, "usb1", deviceAttributes("046d", "c31c", "6400", "00/00/00", "Logitech",
                                                                 "USB Keyboard"),
                                  "usb_device");
    addUsb(device, "1-0:1.0", interfaceAttributes("00", "03/01/01"), "usb_interface");
    umockdev_testbed_uevent(m_testbed, device.toUtf8().constData(), "add");
    QTRY_VERIFY(rowWithId(&picker, QStringLiteral("046d:c31c")));
    // Not retried: the note has to be gone by the time the row is there.
    QVERIFY(!note->isVisible());
    QVERIFY(note->text().isEmpty());
}

void TestUsbDevices::pickerSaysWhenOnlyHubs()
{
    g_object_unref(m_testbed);
    m_testbed = umockdev_testbed_new();
    gchar* pci = umockdev_testbed_add_device(m_testbed, "pci", "pci0000:00/0000:00:14.0", nullptr, "class",
                                             "0x0c0330", nullptr, nullptr);
    g_free(pci);
    addUsb(kPci, "usb1",
           deviceAttributes("1d6b", "0002", "0601", "09/00/01", "Linux", "xHCI Host Controller", "0000:00:14.0"),
           "usb_device");

    UsbDeviceMonitor monitor;
    // The monitor does list the root hub; it is the picker that leaves it out. This tells the case
    // apart from a computer without devices.
    QCOMPARE(monitor.devices().size(), 1);
    UsbDevicePicker picker(&monitor);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    QCOMPARE(deviceTree(&picker)->topLevelItemCount(), 0);
    QVERIFY(emptyNote(&picker)->isVisible());
    // The note has to name the check box that helps. Ticking it below lists the hub and takes the
    // note away.
    QVERIFY2(emptyNote(&picker)->text().contains(QStringLiteral("Show hubs")), qPrintable(emptyNote(&picker)->text()));
    picker.findChild<QCheckBox*>(QStringLiteral("checkBoxShowHubs"))->setChecked(true);
    QCOMPARE(listedIds(&picker), QStringList{QStringLiteral("1d6b:0002")});
    QVERIFY(!emptyNote(&picker)->isVisible());
}

// The reasons by what the machine's /sys holds (a folder standing in for it).
void TestUsbDevices::noDevicesReason()
{
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    // With false as the first argument the reason names udev; the folder is just as empty in the
    // next call, which passes true and gets the missing bus instead.
    QVERIFY(noUsbDevicesReason(false, sys.path()).contains(QStringLiteral("udev")));
    QVERIFY(noUsbDevicesReason(true, sys.path()).contains(sys.path() + QStringLiteral("/bus/usb is missing")));
    // The order of the checks matters: once this directory exists, the same call as above has to
    // say that nothing is attached.
    QVERIFY(QDir(sys.path()).mkpath(QStringLiteral("bus/usb/devices")));
    QVERIFY(noUsbDevicesReason(true, sys.path()).startsWith(QStringLiteral("No USB device is attached")));
}

// What this computer's USB devices are, asked of the rule editor's picker and
// of xrlctl explain --local: without a bus both say why and xrlctl fails
// (nothing was looked at); with one, both list the keyboard.
void TestUsbDevices::explainLocalAndThePickerAgree_data()
{
    QTest::addColumn<bool>("bus");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");   // the picker's note, or the row it lists
    QTest::addColumn<QString>("xrlctl"); // in xrlctl's words
    QTest::newRow("no-usb-bus") << false << 1 << QStringLiteral("/sys/bus/usb is missing")
                                << QStringLiteral("this computer's USB devices could not be listed: This computer "
                                                  "shows no USB bus (/sys/bus/usb is missing).");
    QTest::newRow("a-keyboard") << true << 0 << QStringLiteral("046d:c31c")
                                << QStringLiteral("vendor 046d, product c31c");
}

void TestUsbDevices::explainLocalAndThePickerAgree()
{
    QFETCH(bool, bus);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, xrlctl);
    g_object_unref(m_testbed);
    m_testbed = umockdev_testbed_new();
    QVERIFY(m_testbed);
    // Without a bus the new testbed stays empty, which leaves no /sys/bus/usb for either program
    // to find.
    if (bus)
        addStandardDevices();

    UsbDeviceMonitor monitor;
    UsbDevicePicker picker(&monitor);
    picker.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picker));
    if (bus) {
        QVERIFY(rowWithId(&picker, said));
    } else {
        QVERIFY(emptyNote(&picker)->isVisible());
        QVERIFY2(emptyNote(&picker)->text().contains(said), qPrintable(emptyNote(&picker)->text()));
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // One rule that allows class 03 with any other values, with four flags to match the four
    // channels. explain needs a policy file to work on, and the keyboard's interface is of that
    // class.
    policy::Policy office;
    office.channelCount = 4;
    office.whiteList << policy::Rule{{"03", "*", "*", "*", "*", "*", "*"}, {true, true, true, true}, "input"};
    const QString file = dir.filePath(QStringLiteral("office.xrl"));
    QString reason;
    QVERIFY2(policy::writeFile(file, office, reason), qPrintable(reason));
    // Both forms of output are run against the same file, and the exit code has to be the same in
    // each.
    for (const bool json : {false, true}) {
        QProcess run;
        QStringList args{QStringLiteral("explain"), file, QStringLiteral("--local")};
        if (json)
            args << QStringLiteral("--json");
        // The child inherits this process's environment, and with it the preloaded umockdev
        // library and the testbed's location. That is how xrlctl sees the same devices as the
        // picker above.
        run.start(QStringLiteral(XRLCTL), args);
        QVERIFY(run.waitForFinished(60000));
        const QByteArray out = run.readAllStandardOutput();
        const QByteArray err = run.readAllStandardError();
        QCOMPARE(run.exitCode(), exitCode);
        if (!json) {
            // The list of devices goes to standard output and the reason for a failure to standard
            // error. The message shows both, whichever was searched.
            QVERIFY2((bus ? out : err).contains(xrlctl.toUtf8()), (out + " | " + err).constData());
            continue;
        }
        // With --json a failure is written to standard output too, as a document whose "error"
        // holds the text and whose "exitCode" repeats the code of the process.
        const QJsonObject document = QJsonDocument::fromJson(out).object();
        QCOMPARE(document.value(QStringLiteral("exitCode")).toInt(), exitCode);
        if (bus)
            QVERIFY2(out.contains("046d"), out.constData());
        else
            QVERIFY2(document.value(QStringLiteral("error")).toString().contains(xrlctl), out.constData());
    }
}

// Creates the QApplication that the widgets need, then runs the slots. The moc file is included
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestUsbDevices)
#include "tst_usbdevices.moc"
