/*
 * Builds a list of USB devices by walking the entries of one sysfs directory, where devices and
 * their interfaces lie side by side. Each device entry is filled from its small text attributes,
 * then a second listing of the same directory gathers its interfaces. Nothing is kept between
 * calls, so each call reads the tree afresh. When the list comes back empty, a separate function
 * turns the state of the bus into a sentence for the user.
 */
#include "platform/sysfsusb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr quint8 kHubClass = 0x09;

QString readAttribute(const QString& dir, const char* name)
{
    QFile file(dir + QLatin1Char('/') + QLatin1String(name));
    // An attribute that can't be opened reads as empty, so a device without a serial number is
    // still listed.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// sysfs gives the numeric descriptor fields as hexadecimal text.
quint16 readHex(const QString& dir, const char* name)
{
    // Missing or malformed text gives 0, with no sign of failure; "0403" gives 0x0403.
    return quint16(readAttribute(dir, name).toUInt(nullptr, 16));
}

// "1-1:1.10" -> 10: interfaces in the order of their number, not of their name.
int interfaceNumber(const QString& name)
{
    // Taking the part after the last dot also suits devices behind a hub: "1-1.4:1.2" gives 2.
    return name.section(QLatin1Char('.'), -1).toInt();
}

} // namespace

QList<SysfsUsbDevice> listSysfsUsbDevices(const QString& sysRoot)
{
    const QDir bus(sysRoot + QStringLiteral("/bus/usb/devices"));
    const QStringList names = bus.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    QList<SysfsUsbDevice> devices;
    for (const QString& name : names) {
        // Interfaces are "<device>:<config>.<interface>"; devices carry no colon.
        if (name.contains(QLatin1Char(':')))
            continue;
        const QString dir = bus.filePath(name);
        if (!QFileInfo::exists(dir + QStringLiteral("/idVendor")))
            continue;
        SysfsUsbDevice d;
        d.name = name;
        UsbPeripheral& p = d.peripheral;
        p.present = true;
        p.deviceClass = {quint8(readHex(dir, "bDeviceClass")), quint8(readHex(dir, "bDeviceSubClass")),
                         quint8(readHex(dir, "bDeviceProtocol"))};
        p.vendorId = readHex(dir, "idVendor");
        p.productId = readHex(dir, "idProduct");
        p.deviceBcd = readHex(dir, "bcdDevice");
        p.serial = readAttribute(dir, "serial");
        p.manufacturer = readAttribute(dir, "manufacturer");
        p.product = readAttribute(dir, "product");
        // The colon in the pattern keeps out devices further down: "1-1:*" finds "1-1:1.0" but not
        // "1-1.2:1.0".
        QStringList interfaceNames = bus.entryList({name + QStringLiteral(":*")},
                                                   QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        std::sort(interfaceNames.begin(), interfaceNames.end(),
                  [](const QString& a, const QString& b) { return interfaceNumber(a) < interfaceNumber(b); });
        for (const QString& interfaceName : qAsConst(interfaceNames)) {
            const QString at = bus.filePath(interfaceName);
            p.interfaces.append({quint8(readHex(at, "bInterfaceClass")), quint8(readHex(at, "bInterfaceSubClass")),
                                 quint8(readHex(at, "bInterfaceProtocol"))});
        }
        d.hub = p.deviceClass.usbClass == kHubClass;
        d.rootHub = name.startsWith(QLatin1String("usb"));
        devices << d;
    }
    return devices;
}

QString sysfsUsbEmptyReason(const QString& sysRoot)
{
    // This doesn't check for devices itself: a readable bus yields the last sentence, so ask only
    // after an empty list.
    const UsbBusAccess access = usbBusAccess(sysRoot);
    switch (access.problem) {
    case UsbBusAccess::NoBus:
        return QStringLiteral("This computer shows no USB bus (%1 is missing).").arg(access.path);
    case UsbBusAccess::NotReadable:
        return QStringLiteral("You may not read this computer's USB devices (%1).").arg(access.path);
    case UsbBusAccess::Readable:
        break;
    }
    return QStringLiteral("No USB device is attached to this computer.");
}
