// This computer's USB devices on Windows: SetupAPI's devices of the USB
// enumerator, described from their hardware and compatible IDs. The one
// listing of them: xrlctl explain --local and the window's "From this
// computer..." (usbdevicemonitor_win.cpp, which reads it again at every
// WM_DEVICECHANGE) both show this.
#include "platform/computerusb.h"

#include "platform/serialline.h"

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <windows.h>
#include <setupapi.h>

namespace {

constexpr quint8 kHubClass = 0x09;

// Asks twice: the first call, without a buffer, only reports the size in bytes, the second fetches
// the data. A property that is absent or cannot be read gives an empty list, a REG_SZ one item,
// and a type other than the two string types handled here nothing.
QStringList multiProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    QStringList items;
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return items;
    // The four extra zero bytes are two wide characters, enough to end both the last string and
    // the list when the stored data lacks its terminators.
    QByteArray buffer(int(size) + 4, '\0');
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()), size, nullptr))
        return items;
    const auto* text = reinterpret_cast<const wchar_t*>(buffer.constData());
    if (type == REG_SZ)
        return QStringList(QString::fromWCharArray(text));
    while (type == REG_MULTI_SZ && *text) {
        const QString item = QString::fromWCharArray(text);
        items << item;
        // Steps over the item and its terminator; an empty string there ends the list.
        text += item.size() + 1;
    }
    return items;
}

// The first string of the property, or a null QString when there is none.
QString textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    return multiProperty(set, device, property).value(0);
}

QString instanceId(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t buffer[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, buffer, DWORD(sizeof buffer / sizeof buffer[0]),
                                       nullptr))
        return QString();
    return QString::fromWCharArray(buffer);
}

// The first ID with a match decides: for key "VID", "USB\VID_1A2B&PID_0001" gives 0x1A2B. Without
// a match the result is 0, which a caller cannot tell from a field that really is zero.
quint16 hexField(const QStringList& ids, const QString& key)
{
    const QRegularExpression pattern(key + QStringLiteral("_([0-9A-Fa-f]{1,4})"));
    for (const QString& id : ids) {
        const QRegularExpressionMatch match = pattern.match(id);
        if (match.hasMatch())
            return match.captured(1).toUShort(nullptr, 16);
    }
    return 0;
}

// "USB\Class_08&SubClass_06&Prot_50" among the compatible IDs.
bool classTriple(const QStringList& ids, UsbClassTriple& triple)
{
    static const QRegularExpression pattern(
        QStringLiteral("Class_([0-9A-Fa-f]{2})&SubClass_([0-9A-Fa-f]{2})&Prot_([0-9A-Fa-f]{2})"));
    // All three parts must stand in the same ID, so one that names the class alone is passed over.
    // `triple` is written only on a match: the example above gives 0x08, 0x06, 0x50.
    for (const QString& id : ids) {
        const QRegularExpressionMatch match = pattern.match(id);
        if (match.hasMatch()) {
            triple = {quint8(match.captured(1).toUShort(nullptr, 16)),
                      quint8(match.captured(2).toUShort(nullptr, 16)),
                      quint8(match.captured(3).toUShort(nullptr, 16))};
            return true;
        }
    }
    return false;
}

// What is read from SetupAPI for one entry, copied out so that the device set can be closed before
// the entries are matched with each other.
struct RawUsbDevice
{
    QString id;
    QStringList hardwareIds;
    QStringList compatibleIds;
    QString manufacturer;
    QString description;
};

// SetupAPI's devices of the USB enumerator; false when SetupAPI could not be opened.
bool readDevices(QMap<QString, ComputerUsbDevice>& devices, DWORD& error)
{
    const HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) {
        // Read at once, before another call can replace the thread's last error.
        error = ::GetLastError();
        return false;
    }
    QList<RawUsbDevice> raw;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
        // SetupAPI checks this size and refuses the structure when it is not set.
        device.cbSize = sizeof device;
        if (!::SetupDiEnumDeviceInfo(set, index, &device))
            break;
        RawUsbDevice d;
        d.id = instanceId(set, device);
        d.hardwareIds = multiProperty(set, device, SPDRP_HARDWAREID);
        d.compatibleIds = multiProperty(set, device, SPDRP_COMPATIBLEIDS);
        d.manufacturer = textProperty(set, device, SPDRP_MFG);
        d.description = textProperty(set, device, SPDRP_DEVICEDESC);
        raw << d;
    }
    ::SetupDiDestroyDeviceInfoList(set);

    // Composite devices: the device is "USB\VID_v&PID_p\<serial or instance>",
    // each interface "USB\VID_v&PID_p&MI_nn\...".
    static const QRegularExpression interfacePattern(QStringLiteral("&MI_([0-9A-Fa-f]{2})"));
    // Interface entries are skipped as devices of their own; the inner loop below goes through the
    // same list again to gather them under their device.
    for (const RawUsbDevice& d : qAsConst(raw)) {
        const QString upper = d.id.toUpper();
        if (upper.contains(interfacePattern))
            continue;
        ComputerUsbDevice local;
        local.name = d.id;
        UsbPeripheral& p = local.peripheral;
        p.present = true;
        p.vendorId = hexField(d.hardwareIds, QStringLiteral("VID"));
        p.productId = hexField(d.hardwareIds, QStringLiteral("PID"));
        p.deviceBcd = hexField(d.hardwareIds, QStringLiteral("REV"));
        local.rootHub = upper.startsWith(QLatin1String("USB\\ROOT_HUB"));
        UsbClassTriple triple;
        // A composite device keeps the default deviceClass, since its classes belong to its
        // interfaces.
        const bool composite =
            d.compatibleIds.join(QLatin1Char(' ')).contains(QLatin1String("COMPOSITE"), Qt::CaseInsensitive);
        if (!composite && classTriple(d.compatibleIds, triple))
            p.deviceClass = triple;
        // The last part of the instance ID is the serial number, unless Windows
        // made one up (those contain '&').
        const QString last = d.id.section(QLatin1Char('\\'), -1);
        if (!last.contains(QLatin1Char('&')))
            p.serial = last;
        p.manufacturer = d.manufacturer;
        p.product = d.description;
        // The first two parts of the ID lead to its interfaces: "USB\VID_1A2B&PID_0001\SER1" gives
        // "USB\VID_1A2B&PID_0001&MI_". Both sides are in upper case, so the spelling of an ID does
        // not matter.
        const QString prefix = d.id.section(QLatin1Char('\\'), 0, 1).toUpper() + QStringLiteral("&MI_");
        QMap<QString, UsbClassTriple> interfaces;
        for (const RawUsbDevice& child : qAsConst(raw)) {
            const QString childUpper = child.id.toUpper();
            UsbClassTriple childTriple;
            // The key is the two digits after "&MI_", so the map holds one triple per interface
            // number and hands them out in that order.
            if (childUpper.startsWith(prefix) && classTriple(child.compatibleIds, childTriple))
                interfaces.insert(childUpper.mid(prefix.size(), 2), childTriple);
        }
        // A plain device has no "&MI_" entries; its own class then stands as interface 00. A
        // composite device without matching entries keeps an empty list instead.
        if (interfaces.isEmpty() && !composite)
            interfaces.insert(QStringLiteral("00"), p.deviceClass);
        for (const UsbClassTriple& t : qAsConst(interfaces))
            p.interfaces << t;
        // A root hub counts as a hub even when its compatible IDs yielded no class triple.
        local.hub = p.deviceClass.usbClass == kHubClass || local.rootHub;
        // Keyed by instance ID, which gives the caller the devices ordered by name.
        devices.insert(local.name, local);
    }
    return true;
}

} // namespace

ComputerUsbDevices listComputerUsbDevices()
{
    ComputerUsbDevices found;
    QMap<QString, ComputerUsbDevice> devices;
    DWORD error = 0;
    if (!readDevices(devices, error)) {
        found.failure =
            QStringLiteral("SetupAPI could not be opened: %1").arg(SerialLine::errorText(int(error)));
        // Both texts are set, so a caller that looks only at emptyReason still learns why the list
        // is empty.
        found.emptyReason = found.failure;
        return found;
    }
    found.devices = devices.values();
    // SetupAPI did answer here, so failure stays empty: the empty list is a real result.
    if (found.devices.isEmpty())
        found.emptyReason = QStringLiteral("Windows lists no USB device on this computer (SetupAPI)");
    return found;
}

UsbBusAccess usbBusAccess(const QString&)
{
    // No folder of devices to read: SetupAPI opening is the whole check.
    return UsbBusAccess();
}
