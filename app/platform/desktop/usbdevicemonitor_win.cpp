// This computer's USB devices on Windows: the core's listing of them
// (platform/computerusb_win.cpp, SetupAPI's devices of the USB enumerator),
// read again whenever a window of the program receives WM_DEVICECHANGE.
#include "platform/desktop/usbdevicemonitor.h"

#include "platform/winnativeevent.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QTimer>

#include <windows.h>
#include <dbt.h>

namespace {

QMap<QString, LocalUsbDevice> readDevices(bool& valid)
{
    QMap<QString, LocalUsbDevice> devices;
    const ComputerUsbDevices listed = listComputerUsbDevices();
    valid = listed.failure.isEmpty();
    for (const ComputerUsbDevice& d : listed.devices) {
        LocalUsbDevice local;
        local.sysPath = d.name;
        local.peripheral = d.peripheral;
        local.hub = d.hub;
        local.rootHub = d.rootHub;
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
