// This computer's USB devices on Windows: SetupAPI's devices of the USB
// enumerator, described from their hardware and compatible IDs; the list is
// read again whenever a window of the program receives WM_DEVICECHANGE.
#include "platform/desktop/usbdevicemonitor.h"

#include "platform/winnativeevent.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTimer>

#include <windows.h>
#include <dbt.h>
#include <setupapi.h>

namespace {

constexpr quint8 kHubClass = 0x09;

QStringList multiProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    QStringList items;
    DWORD type = 0;
    DWORD size = 0;
    ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0)
        return items;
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
        text += item.size() + 1;
    }
    return items;
}

QString textProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property)
{
    return multiProperty(set, device, property).value(0);
}

QString instanceId(HDEVINFO set, SP_DEVINFO_DATA& device)
{
    wchar_t buffer[512] = {};
    if (!::SetupDiGetDeviceInstanceIdW(set, &device, buffer, DWORD(sizeof buffer / sizeof buffer[0]), nullptr))
        return QString();
    return QString::fromWCharArray(buffer);
}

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

struct RawUsbDevice
{
    QString id;
    QStringList hardwareIds;
    QStringList compatibleIds;
    QString manufacturer;
    QString description;
};

QMap<QString, LocalUsbDevice> readDevices(bool& valid)
{
    QMap<QString, LocalUsbDevice> devices;
    const HDEVINFO set = ::SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    valid = set != INVALID_HANDLE_VALUE;
    if (!valid)
        return devices;
    QList<RawUsbDevice> raw;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device{};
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
    for (const RawUsbDevice& d : qAsConst(raw)) {
        const QString upper = d.id.toUpper();
        if (upper.contains(interfacePattern))
            continue;
        LocalUsbDevice local;
        local.sysPath = d.id;
        UsbPeripheral& p = local.peripheral;
        p.present = true;
        p.vendorId = hexField(d.hardwareIds, QStringLiteral("VID"));
        p.productId = hexField(d.hardwareIds, QStringLiteral("PID"));
        p.deviceBcd = hexField(d.hardwareIds, QStringLiteral("REV"));
        local.rootHub = upper.startsWith(QLatin1String("USB\\ROOT_HUB"));
        UsbClassTriple triple;
        const bool composite = d.compatibleIds.join(QLatin1Char(' ')).contains(QLatin1String("COMPOSITE"),
                                                                              Qt::CaseInsensitive);
        if (!composite && classTriple(d.compatibleIds, triple))
            p.deviceClass = triple;
        // The last part of the instance ID is the serial number, unless Windows
        // made one up (those contain '&').
        const QString last = d.id.section(QLatin1Char('\\'), -1);
        if (!last.contains(QLatin1Char('&')))
            p.serial = last;
        p.manufacturer = d.manufacturer;
        p.product = d.description;
        const QString prefix = d.id.section(QLatin1Char('\\'), 0, 1).toUpper() + QStringLiteral("&MI_");
        QMap<QString, UsbClassTriple> interfaces;
        for (const RawUsbDevice& child : qAsConst(raw)) {
            const QString childUpper = child.id.toUpper();
            UsbClassTriple childTriple;
            if (childUpper.startsWith(prefix) && classTriple(child.compatibleIds, childTriple))
                interfaces.insert(childUpper.mid(prefix.size(), 2), childTriple);
        }
        if (interfaces.isEmpty() && !composite)
            interfaces.insert(QStringLiteral("00"), p.deviceClass);
        for (const UsbClassTriple& t : qAsConst(interfaces))
            p.interfaces << t;
        local.hub = p.deviceClass.usbClass == kHubClass || local.rootHub;
        devices.insert(local.sysPath, local);
    }
    return devices;
}

} // namespace

// SetupAPI's USB devices, keyed by device instance ID, listed again at every
// WM_DEVICECHANGE that a window of the program receives.
struct UsbDeviceMonitor::Native : public QAbstractNativeEventFilter
{
    explicit Native(UsbDeviceMonitor* monitor) : monitor(monitor)
    {
        rescan.setSingleShot(true);
        rescan.setInterval(0);
        QObject::connect(&rescan, &QTimer::timeout, monitor, &UsbDeviceMonitor::onDeviceManagerNotified);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, NativeEventResult*) override
    {
        if (eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DEVICECHANGE &&
            (msg->wParam == DBT_DEVICEARRIVAL || msg->wParam == DBT_DEVICEREMOVECOMPLETE ||
             msg->wParam == DBT_DEVNODES_CHANGED))
            rescan.start();
        return false;
    }

    UsbDeviceMonitor* monitor;
    QTimer rescan;
    bool setupApiValid = false;
};

UsbDeviceMonitor::UsbDeviceMonitor(QObject* parent) : QObject(parent), m_native(new Native(this))
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installNativeEventFilter(m_native.get());
    enumerate();
}

UsbDeviceMonitor::~UsbDeviceMonitor()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_native.get());
}

bool UsbDeviceMonitor::isValid() const
{
    return m_native->setupApiValid;
}

void UsbDeviceMonitor::enumerate()
{
    m_devices = readDevices(m_native->setupApiValid);
}

void UsbDeviceMonitor::onDeviceManagerNotified()
{
    bool valid = false;
    const QMap<QString, LocalUsbDevice> now = readDevices(valid);
    m_native->setupApiValid = valid;
    const QStringList before = m_devices.keys();
    for (const QString& id : before) {
        if (!now.contains(id))
            remove(id);
    }
    for (const LocalUsbDevice& device : now)
        store(device);
}

void UsbDeviceMonitor::refresh(const QString&)
{
    // SetupAPI reads one device no cheaper than all of them.
    onDeviceManagerNotified();
}

QString usbDeviceManagerName()
{
    return QStringLiteral("SetupAPI");
}
