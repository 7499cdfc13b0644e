// This computer's USB devices on Linux: libudev's usb_device entries, their
// interfaces from their sysfs children, kept up to date from udev's hot-plug events.
#include "platform/desktop/usbdevicemonitor.h"

#include <QSocketNotifier>

#include <libudev.h>

namespace {

const char kSubsystemUsb[] = "usb";
const char kDevtypeDevice[] = "usb_device";
const char kDevtypeInterface[] = "usb_interface";
constexpr quint8 kHubClass = 0x09;
// The kernel names a host controller's root hub "usb<bus>", every other
// device "<bus>-<port>[.<port>...]".
const char kRootHubPrefix[] = "usb";

QString sysattrText(udev_device* device, const char* name)
{
    return QString::fromUtf8(udev_device_get_sysattr_value(device, name)).trimmed();
}

// sysfs gives the numeric descriptor fields as hexadecimal text.
quint16 sysattrHex(udev_device* device, const char* name)
{
    return sysattrText(device, name).toUShort(nullptr, 16);
}

bool isDevtype(udev_device* device, const char* devtype)
{
    return qstrcmp(udev_device_get_devtype(device), devtype) == 0;
}

// The class triples of the device's interfaces (its direct children in
// sysfs), in the order libudev lists them: by path, so by interface number.
QVector<UsbClassTriple> readInterfaces(udev* context, udev_device* device)
{
    const QString parentPath = QString::fromUtf8(udev_device_get_syspath(device));
    QVector<UsbClassTriple> interfaces;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (!enumerate)
        return interfaces;
    udev_enumerate_add_match_parent(enumerate, device);
    udev_enumerate_add_match_subsystem(enumerate, kSubsystemUsb);
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        const char* path = udev_list_entry_get_name(entry);
        // Matching the parent takes in the whole subtree (a hub's downstream
        // devices and their interfaces): keep the direct children only.
        if (QString::fromUtf8(path).section(QLatin1Char('/'), 0, -2) != parentPath)
            continue;
        udev_device* child = udev_device_new_from_syspath(context, path);
        if (!child)
            continue;
        if (isDevtype(child, kDevtypeInterface))
            interfaces.append({quint8(sysattrHex(child, "bInterfaceClass")),
                               quint8(sysattrHex(child, "bInterfaceSubClass")),
                               quint8(sysattrHex(child, "bInterfaceProtocol"))});
        udev_device_unref(child);
    }
    udev_enumerate_unref(enumerate);
    return interfaces;
}

bool readDevice(udev* context, const QString& sysPath, LocalUsbDevice& out)
{
    udev_device* device = udev_device_new_from_syspath(context, sysPath.toUtf8().constData());
    if (!device)
        return false;
    const bool usbDevice = isDevtype(device, kDevtypeDevice);
    if (usbDevice) {
        LocalUsbDevice d;
        d.sysPath = sysPath;
        UsbPeripheral& p = d.peripheral;
        p.present = true;
        p.deviceClass = {quint8(sysattrHex(device, "bDeviceClass")),
                         quint8(sysattrHex(device, "bDeviceSubClass")),
                         quint8(sysattrHex(device, "bDeviceProtocol"))};
        p.vendorId = sysattrHex(device, "idVendor");
        p.productId = sysattrHex(device, "idProduct");
        p.deviceBcd = sysattrHex(device, "bcdDevice");
        p.serial = sysattrText(device, "serial");
        p.manufacturer = sysattrText(device, "manufacturer");
        p.product = sysattrText(device, "product");
        p.interfaces = readInterfaces(context, device);
        d.hub = p.deviceClass.usbClass == kHubClass;
        d.rootHub = QString::fromUtf8(udev_device_get_sysname(device)).startsWith(QLatin1String(kRootHubPrefix));
        out = d;
    }
    udev_device_unref(device);
    return usbDevice;
}

} // namespace

struct UsbDeviceMonitor::Native
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};

UsbDeviceMonitor::UsbDeviceMonitor(QObject* parent)
    : QObject(parent)
    , m_native(new Native)
{
    m_native->context = udev_new();
    if (!m_native->context)
        return;
    // Events from udev rather than the kernel: they come once udev has set the
    // device up, so its attributes can be read. The monitor listens before the
    // first listing so that nothing plugged in between is missed.
    m_native->monitor = udev_monitor_new_from_netlink(m_native->context, "udev");
    // Interfaces appear in sysfs after their device's own "add": their events
    // are needed too, to complete the device's interface list.
    if (m_native->monitor && udev_monitor_filter_add_match_subsystem_devtype(m_native->monitor, kSubsystemUsb, nullptr) >= 0
        && udev_monitor_enable_receiving(m_native->monitor) >= 0) {
        m_native->notifier = new QSocketNotifier(udev_monitor_get_fd(m_native->monitor), QSocketNotifier::Read, this);
        connect(m_native->notifier, &QSocketNotifier::activated, this, &UsbDeviceMonitor::onDeviceManagerNotified);
    } else if (m_native->monitor) {
        udev_monitor_unref(m_native->monitor);
        m_native->monitor = nullptr;
    }
    enumerate();
}

UsbDeviceMonitor::~UsbDeviceMonitor()
{
    delete m_native->notifier;
    if (m_native->monitor)
        udev_monitor_unref(m_native->monitor);
    if (m_native->context)
        udev_unref(m_native->context);
}

bool UsbDeviceMonitor::isValid() const
{
    return m_native->context != nullptr;
}

void UsbDeviceMonitor::enumerate()
{
    udev_enumerate* enumerate = udev_enumerate_new(m_native->context);
    if (!enumerate)
        return;
    udev_enumerate_add_match_subsystem(enumerate, kSubsystemUsb);
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        LocalUsbDevice d;
        if (readDevice(m_native->context, QString::fromUtf8(udev_list_entry_get_name(entry)), d))
            m_devices.insert(d.sysPath, d);
    }
    udev_enumerate_unref(enumerate);
}

void UsbDeviceMonitor::onDeviceManagerNotified()
{
    while (udev_device* event = udev_monitor_receive_device(m_native->monitor)) {
        const QString path = QString::fromUtf8(udev_device_get_syspath(event));
        const bool removed = qstrcmp(udev_device_get_action(event), "remove") == 0;
        if (isDevtype(event, kDevtypeDevice)) {
            if (removed)
                remove(path);
            else
                refresh(path);
        } else if (isDevtype(event, kDevtypeInterface)) {
            const QString devicePath = path.section(QLatin1Char('/'), 0, -2);
            if (m_devices.contains(devicePath))
                refresh(devicePath);
        }
        udev_device_unref(event);
    }
}

void UsbDeviceMonitor::refresh(const QString& sysPath)
{
    LocalUsbDevice d;
    if (!readDevice(m_native->context, sysPath, d)) {
        remove(sysPath);
        return;
    }
    store(d);
}

QString usbDeviceManagerName()
{
    return QStringLiteral("udev");
}
