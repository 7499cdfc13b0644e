/*
 * Builds a small sysfs tree in a temporary folder and checks what listSysfsUsbDevices and
 * sysfsUsbEmptyReason make of it. initTestCase runs once before the tests and fills the tree
 * through addEntry, which writes the attribute files and then links the folder into the bus
 * directory. The listing test reads that tree, while the other test uses two paths of its own
 * beside it, so neither needs the other to run first.
 */
#include "platform/sysfsusb.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// This computer's USB devices as xrlctl reads them: from a sysfs tree laid out
// as the kernel lays it (devices as links in /sys/bus/usb/devices to their
// folders, interfaces beside them as "<device>:<config>.<interface>").
class tst_SysfsUsb : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests and deleted with its contents when the test object goes.
    QTemporaryDir m_dir;

    QString root() const { return m_dir.path() + QStringLiteral("/sys"); }

    // A QVERIFY that fails in here returns from this helper only; the failure is recorded but the
    // caller runs on.
    void writeAttributes(const QString& dir, const QMap<QString, QString>& attributes)
    {
        QVERIFY(QDir().mkpath(dir));
        for (auto it = attributes.constBegin(); it != attributes.constEnd(); ++it) {
            QFile file(dir + QLatin1Char('/') + it.key());
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The value ends in a newline, as in sysfs, so the reader has to strip it: "0110" is
            // stored as "0110\n".
            file.write(it.value().toUtf8() + '\n');
        }
    }
    // The device's folder under devices/, linked from bus/usb/devices/ as the kernel does.
    void addEntry(const QString& name, const QMap<QString, QString>& attributes)
    {
        const QString real = root() + QStringLiteral("/devices/pci0000:00/0000:00:14.0/") + name;
        writeAttributes(real, attributes);
        const QString bus = root() + QStringLiteral("/bus/usb/devices");
        QVERIFY(QDir().mkpath(bus));
        // QFile::link does not replace an existing file, so a name can be added only once.
        QVERIFY(QFile::link(real, bus + QLatin1Char('/') + name));
    }
    static QMap<QString, QString> deviceAttributes(const QString& cls, const QString& vid, const QString& pid,
                                                   const QString& serial = QString())
    {
        QMap<QString, QString> a{{"bDeviceClass", cls}, {"bDeviceSubClass", "00"}, {"bDeviceProtocol", "00"},
                                 {"idVendor", vid},     {"idProduct", pid},      {"bcdDevice", "0110"},
                                 {"manufacturer", "Maker"}, {"product", "Thing"}};
        // Tests for null, not for empty: the default argument leaves the file out altogether,
        // while "" would write a serial file holding just a newline.
        if (!serial.isNull())
            a.insert("serial", serial);
        return a;
    }
    static QMap<QString, QString> interfaceAttributes(const QString& cls, const QString& sub, const QString& proto)
    {
        return {{"bInterfaceClass", cls}, {"bInterfaceSubClass", sub}, {"bInterfaceProtocol", proto}};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        addEntry("usb1", deviceAttributes("09", "1d6b", "0002"));
        addEntry("1-0:1.0", interfaceAttributes("09", "00", "00"));
        // A keyboard that leaves its class to its interfaces (class 00).
        addEntry("1-1", deviceAttributes("00", "046d", "c31c", "K1 "));
        // Added in the order 1, 0, 10, 2, so that the order of creation cannot pass for the order
        // by number.
        addEntry("1-1:1.1", interfaceAttributes("03", "00", "00"));
        addEntry("1-1:1.0", interfaceAttributes("03", "01", "01"));
        addEntry("1-1:1.10", interfaceAttributes("ff", "00", "00"));
        addEntry("1-1:1.2", interfaceAttributes("03", "00", "02"));
        // A hub behind the root hub, and a device behind it without a serial.
        addEntry("1-2", deviceAttributes("09", "05e3", "0610"));
        addEntry("1-2.1", deviceAttributes("08", "0781", "5567"));
    }

    void listsDevicesWithTheirInterfaces()
    {
        const QList<SysfsUsbDevice> devices = listSysfsUsbDevices(root());
        QStringList names;
        for (const SysfsUsbDevice& d : devices)
            names << d.name + (d.hub ? QStringLiteral(" hub") : QString());
        // Sorted by name, and the "1-1:1.0" kind of entry is not listed as a device.
        QCOMPARE(names, (QStringList{"1-1", "1-2 hub", "1-2.1", "usb1 hub"}));

        const UsbPeripheral& keyboard = devices.at(0).peripheral;
        QVERIFY(keyboard.present);
        QCOMPARE(keyboard.vendorId, quint16(0x046d));
        QCOMPARE(keyboard.productId, quint16(0xc31c));
        QCOMPARE(keyboard.deviceBcd, quint16(0x0110));
        // The attribute was written as "K1 " plus a newline; both the space and the newline must
        // be gone.
        QCOMPARE(keyboard.serial, QStringLiteral("K1"));
        QCOMPARE(keyboard.manufacturer, QStringLiteral("Maker"));
        QCOMPARE(keyboard.product, QStringLiteral("Thing"));
        // By interface number, so the rule class is interface 0's.
        QCOMPARE(keyboard.interfaces.size(), 4);
        QVERIFY(keyboard.interfaces.first() == (UsbClassTriple{0x03, 0x01, 0x01}));
        // Interface 10 comes last only when numbers are compared: as text "1-1:1.10" sorts before
        // "1-1:1.2", which would leave 03/00/02 here.
        QVERIFY(keyboard.interfaces.last() == (UsbClassTriple{0xff, 0x00, 0x00}));
        QVERIFY(keyboard.ruleClass() == (UsbClassTriple{0x03, 0x01, 0x01}));

        const UsbPeripheral& stick = devices.at(2).peripheral;
        // With no interfaces to go by, the rule class is the device's own, 08/00/00.
        QVERIFY(stick.ruleClass() == (UsbClassTriple{0x08, 0x00, 0x00}));
        QVERIFY(stick.serial.isEmpty());
        QVERIFY(stick.interfaces.isEmpty());
    }

    void saysWhyNothingIsListed()
    {
        const QString missing = m_dir.path() + QStringLiteral("/nothing");
        QVERIFY(listSysfsUsbDevices(missing).isEmpty());
        QVERIFY2(sysfsUsbEmptyReason(missing).contains(QStringLiteral("shows no USB bus")),
                 qPrintable(sysfsUsbEmptyReason(missing)));
        const QString empty = m_dir.path() + QStringLiteral("/empty");
        // Here the bus folder exists but holds nothing, which must give another reason than a
        // folder that is missing.
        QVERIFY(QDir().mkpath(empty + QStringLiteral("/bus/usb/devices")));
        QVERIFY(listSysfsUsbDevices(empty).isEmpty());
        QCOMPARE(sysfsUsbEmptyReason(empty), QStringLiteral("No USB device is attached to this computer."));
    }
};

QTEST_APPLESS_MAIN(tst_SysfsUsb)
#include "tst_sysfsusb.moc"
