/*
 * Keeps the list of attached USB devices and decides which signals a new reading calls for.
 * m_devices is changed before a signal is emitted, so a receiver that calls devices() or device()
 * sees the new state.
 */
#include "platform/desktop/usbdevicemonitor.h"

// A field left out here would change without store() noticing, and devicesChanged would not be
// emitted for it.
bool LocalUsbDevice::operator==(const LocalUsbDevice& o) const
{
    const UsbPeripheral& a = peripheral;
    const UsbPeripheral& b = o.peripheral;
    return sysPath == o.sysPath && hub == o.hub && rootHub == o.rootHub && a.present == b.present
           && a.deviceClass == b.deviceClass && a.vendorId == b.vendorId && a.productId == b.productId
           && a.deviceBcd == b.deviceBcd && a.serial == b.serial && a.interfaces == b.interfaces
           && a.manufacturer == b.manufacturer && a.product == b.product;
}

QVector<LocalUsbDevice> UsbDeviceMonitor::devices() const
{
    QVector<LocalUsbDevice> list;
    list.reserve(m_devices.size());
    for (const LocalUsbDevice& d : m_devices)
        list.append(d);
    return list;
}

// When it returns false, found is left as it was.
bool UsbDeviceMonitor::device(const QString& sysPath, LocalUsbDevice& found) const
{
    const auto it = m_devices.constFind(sysPath);
    if (it == m_devices.constEnd())
        return false;
    found = *it;
    return true;
}

// Reading an unchanged device again emits nothing.
void UsbDeviceMonitor::store(const LocalUsbDevice& device)
{
    const auto it = m_devices.find(device.sysPath);
    if (it == m_devices.end()) {
        m_devices.insert(device.sysPath, device);
        emit deviceAdded(device.sysPath);
        emit devicesChanged();
    } else if (*it != device) {
        *it = device;
        emit devicesChanged();
    }
}

void UsbDeviceMonitor::remove(const QString& sysPath)
{
    if (m_devices.remove(sysPath) == 0)
        return;
    emit deviceRemoved(sysPath);
    emit devicesChanged();
}
