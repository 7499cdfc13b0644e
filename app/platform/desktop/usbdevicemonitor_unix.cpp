// This computer's USB devices on Linux: libudev's usb_device entries, their
// interfaces from their sysfs children, kept up to date from udev's hot-plug events.
#include "platform/desktop/usbdevicemonitor.h"

#include <QSocketNotifier>

#include <dlfcn.h>

#include <libudev.h>

namespace {

const char kSubsystemUsb[] = "usb";
const char kDevtypeDevice[] = "usb_device";
const char kDevtypeInterface[] = "usb_interface";
constexpr quint8 kHubClass = 0x09;
// The kernel names a host controller's root hub "usb<bus>", every other
// device "<bus>-<port>[.<port>...]".
const char kRootHubPrefix[] = "usb";

// libudev is opened when the first monitor is made (the picker of this
// computer's USB devices, or a check that needs them), not when the program
// starts: the window's start needs none of it. The header still types every
// entry, so a wrong signature fails to compile.
struct Udev
{
    decltype(&::udev_device_get_action) udev_device_get_action = nullptr;
    decltype(&::udev_device_get_devtype) udev_device_get_devtype = nullptr;
    decltype(&::udev_device_get_sysattr_value) udev_device_get_sysattr_value = nullptr;
    decltype(&::udev_device_get_sysname) udev_device_get_sysname = nullptr;
    decltype(&::udev_device_get_syspath) udev_device_get_syspath = nullptr;
    decltype(&::udev_device_new_from_syspath) udev_device_new_from_syspath = nullptr;
    decltype(&::udev_device_unref) udev_device_unref = nullptr;
    decltype(&::udev_enumerate_add_match_parent) udev_enumerate_add_match_parent = nullptr;
    decltype(&::udev_enumerate_add_match_subsystem) udev_enumerate_add_match_subsystem = nullptr;
    decltype(&::udev_enumerate_get_list_entry) udev_enumerate_get_list_entry = nullptr;
    decltype(&::udev_enumerate_new) udev_enumerate_new = nullptr;
    decltype(&::udev_enumerate_scan_devices) udev_enumerate_scan_devices = nullptr;
    decltype(&::udev_enumerate_unref) udev_enumerate_unref = nullptr;
    decltype(&::udev_list_entry_get_name) udev_list_entry_get_name = nullptr;
    decltype(&::udev_list_entry_get_next) udev_list_entry_get_next = nullptr;
    decltype(&::udev_monitor_enable_receiving) udev_monitor_enable_receiving = nullptr;
    decltype(&::udev_monitor_filter_add_match_subsystem_devtype)
        udev_monitor_filter_add_match_subsystem_devtype = nullptr;
    decltype(&::udev_monitor_get_fd) udev_monitor_get_fd = nullptr;
    decltype(&::udev_monitor_new_from_netlink) udev_monitor_new_from_netlink = nullptr;
    decltype(&::udev_monitor_receive_device) udev_monitor_receive_device = nullptr;
    decltype(&::udev_monitor_unref) udev_monitor_unref = nullptr;
    decltype(&::udev_new) udev_new = nullptr;
    decltype(&::udev_unref) udev_unref = nullptr;

    template <typename F> static bool resolve(void* library, const char* name, F& entry)
    {
        entry = reinterpret_cast<F>(dlsym(library, name));
        return entry != nullptr;
    }

    bool load(void* library)
    {
        return resolve(library, "udev_device_get_action", udev_device_get_action) &&
               resolve(library, "udev_device_get_devtype", udev_device_get_devtype) &&
               resolve(library, "udev_device_get_sysattr_value", udev_device_get_sysattr_value) &&
               resolve(library, "udev_device_get_sysname", udev_device_get_sysname) &&
               resolve(library, "udev_device_get_syspath", udev_device_get_syspath) &&
               resolve(library, "udev_device_new_from_syspath", udev_device_new_from_syspath) &&
               resolve(library, "udev_device_unref", udev_device_unref) &&
               resolve(library, "udev_enumerate_add_match_parent", udev_enumerate_add_match_parent) &&
               resolve(library, "udev_enumerate_add_match_subsystem", udev_enumerate_add_match_subsystem) &&
               resolve(library, "udev_enumerate_get_list_entry", udev_enumerate_get_list_entry) &&
               resolve(library, "udev_enumerate_new", udev_enumerate_new) &&
               resolve(library, "udev_enumerate_scan_devices", udev_enumerate_scan_devices) &&
               resolve(library, "udev_enumerate_unref", udev_enumerate_unref) &&
               resolve(library, "udev_list_entry_get_name", udev_list_entry_get_name) &&
               resolve(library, "udev_list_entry_get_next", udev_list_entry_get_next) &&
               resolve(library, "udev_monitor_enable_receiving", udev_monitor_enable_receiving) &&
               resolve(library, "udev_monitor_filter_add_match_subsystem_devtype",
                       udev_monitor_filter_add_match_subsystem_devtype) &&
               resolve(library, "udev_monitor_get_fd", udev_monitor_get_fd) &&
               resolve(library, "udev_monitor_new_from_netlink", udev_monitor_new_from_netlink) &&
               resolve(library, "udev_monitor_receive_device", udev_monitor_receive_device) &&
               resolve(library, "udev_monitor_unref", udev_monitor_unref) &&
               resolve(library, "udev_new", udev_new) && resolve(library, "udev_unref", udev_unref);
    }
};

// Null when the library or one of its entries cannot be found: then no monitor
// has a device manager, as when udev cannot be reached.
const Udev* udevLibrary()
{
    static const Udev* const loaded = []() -> const Udev* {
        void* library = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static Udev udev;
        if (!udev.load(library)) {
            dlclose(library);
            return nullptr;
        }
        return &udev; // kept open for the rest of the run
    }();
    return loaded;
}

// Only where a monitor holds a context, which it has only once the library is loaded.
const Udev& api()
{
    return *udevLibrary();
}

QString sysattrText(udev_device* device, const char* name)
{
    return QString::fromUtf8(api().udev_device_get_sysattr_value(device, name)).trimmed();
}

// sysfs gives the numeric descriptor fields as hexadecimal text.
quint16 sysattrHex(udev_device* device, const char* name)
{
    return sysattrText(device, name).toUShort(nullptr, 16);
}

bool isDevtype(udev_device* device, const char* devtype)
{
    return qstrcmp(api().udev_device_get_devtype(device), devtype) == 0;
}

// The class triples of the device's interfaces (its direct children in
// sysfs), in the order libudev lists them: by path, so by interface number.
QVector<UsbClassTriple> readInterfaces(udev* context, udev_device* device)
{
    const QString parentPath = QString::fromUtf8(api().udev_device_get_syspath(device));
    QVector<UsbClassTriple> interfaces;
    udev_enumerate* enumerate = api().udev_enumerate_new(context);
    if (!enumerate)
        return interfaces;
    api().udev_enumerate_add_match_parent(enumerate, device);
    api().udev_enumerate_add_match_subsystem(enumerate, kSubsystemUsb);
    api().udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    for (entry = api().udev_enumerate_get_list_entry(enumerate); entry;
         entry = api().udev_list_entry_get_next(entry)) {
        const char* path = api().udev_list_entry_get_name(entry);
        // Matching the parent takes in the whole subtree (a hub's downstream
        // devices and their interfaces): keep the direct children only.
        if (QString::fromUtf8(path).section(QLatin1Char('/'), 0, -2) != parentPath)
            continue;
        udev_device* child = api().udev_device_new_from_syspath(context, path);
        if (!child)
            continue;
        if (isDevtype(child, kDevtypeInterface))
            interfaces.append({quint8(sysattrHex(child, "bInterfaceClass")),
                               quint8(sysattrHex(child, "bInterfaceSubClass")),
                               quint8(sysattrHex(child, "bInterfaceProtocol"))});
        api().udev_device_unref(child);
    }
    api().udev_enumerate_unref(enumerate);
    return interfaces;
}

bool readDevice(udev* context, const QString& sysPath, LocalUsbDevice& out)
{
    udev_device* device = api().udev_device_new_from_syspath(context, sysPath.toUtf8().constData());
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
        d.rootHub = QString::fromUtf8(api().udev_device_get_sysname(device))
                        .startsWith(QLatin1String(kRootHubPrefix));
        out = d;
    }
    api().udev_device_unref(device);
    return usbDevice;
}

} // namespace

struct UsbDeviceMonitor::Native
{
    udev* context = nullptr;
    udev_monitor* monitor = nullptr;
    QSocketNotifier* notifier = nullptr;
};

UsbDeviceMonitor::UsbDeviceMonitor(QObject* parent) : QObject(parent), m_native(new Native)
{
    if (!udevLibrary())
        return;
    const Udev& udev = api();
    m_native->context = udev.udev_new();
    if (!m_native->context)
        return;
    // Events from udev rather than the kernel: they come once udev has set the
    // device up, so its attributes can be read. The monitor listens before the
    // first listing so that nothing plugged in between is missed.
    udev_monitor* monitor = udev.udev_monitor_new_from_netlink(m_native->context, "udev");
    m_native->monitor = monitor;
    // Interfaces appear in sysfs after their device's own "add": their events
    // are needed too, to complete the device's interface list.
    if (monitor && udev.udev_monitor_filter_add_match_subsystem_devtype(monitor, kSubsystemUsb, nullptr) >= 0 &&
        udev.udev_monitor_enable_receiving(monitor) >= 0) {
        m_native->notifier = new QSocketNotifier(udev.udev_monitor_get_fd(monitor), QSocketNotifier::Read, this);
        connect(m_native->notifier, &QSocketNotifier::activated, this, &UsbDeviceMonitor::onDeviceManagerNotified);
    } else if (monitor) {
        udev.udev_monitor_unref(monitor);
        m_native->monitor = nullptr;
    }
    enumerate();
}

UsbDeviceMonitor::~UsbDeviceMonitor()
{
    delete m_native->notifier;
    if (m_native->monitor)
        api().udev_monitor_unref(m_native->monitor);
    if (m_native->context)
        api().udev_unref(m_native->context);
}

bool UsbDeviceMonitor::isValid() const
{
    return m_native->context != nullptr;
}

void UsbDeviceMonitor::enumerate()
{
    udev_enumerate* enumerate = api().udev_enumerate_new(m_native->context);
    if (!enumerate)
        return;
    api().udev_enumerate_add_match_subsystem(enumerate, kSubsystemUsb);
    api().udev_enumerate_scan_devices(enumerate);
    udev_list_entry* entry;
    for (entry = api().udev_enumerate_get_list_entry(enumerate); entry;
         entry = api().udev_list_entry_get_next(entry)) {
        LocalUsbDevice d;
        if (readDevice(m_native->context, QString::fromUtf8(api().udev_list_entry_get_name(entry)), d))
            m_devices.insert(d.sysPath, d);
    }
    api().udev_enumerate_unref(enumerate);
}

void UsbDeviceMonitor::onDeviceManagerNotified()
{
    while (udev_device* event = api().udev_monitor_receive_device(m_native->monitor)) {
        const QString path = QString::fromUtf8(api().udev_device_get_syspath(event));
        const bool removed = qstrcmp(api().udev_device_get_action(event), "remove") == 0;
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
        api().udev_device_unref(event);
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
