#pragma once

#include "platform/computerusb.h" // usbBusAccess, beside the listing it explains

#include "policy/usbperipheral.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

// One USB device attached to this computer, keyed by the system's path for it:
// its sysfs path on Linux, its device instance ID on Windows.
struct LocalUsbDevice
{
    QString sysPath; // "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1", or "USB\VID_046D&PID_C31C\..."
    UsbPeripheral peripheral;
    bool hub = false;     // device class 09, root hubs included
    bool rootHub = false; // the host controller's own hub ("usb1", ...)

    bool operator==(const LocalUsbDevice& o) const;
    bool operator!=(const LocalUsbDevice& o) const { return !(*this == o); }
};
Q_DECLARE_METATYPE(LocalUsbDevice)

// The device manager's name, for messages: "udev", "SetupAPI".
QString usbDeviceManagerName();

// Lists the USB devices of this computer and keeps the list up to date as
// devices come and go, through the system's device manager: libudev and its
// hot-plug events on Linux (usbdevicemonitor_unix.cpp), SetupAPI and
// WM_DEVICECHANGE on Windows (usbdevicemonitor_win.cpp).
class UsbDeviceMonitor : public QObject
{
    Q_OBJECT

public:
    explicit UsbDeviceMonitor(QObject* parent = nullptr);
    ~UsbDeviceMonitor() override;

    // False when the system's device manager could not be reached; the list then stays empty.
    bool isValid() const;
    // The devices now attached, ordered by sysPath.
    QVector<LocalUsbDevice> devices() const;
    // The device at sysPath; false when it is not attached.
    bool device(const QString& sysPath, LocalUsbDevice& found) const;

signals:
    void deviceAdded(const QString& sysPath);
    void deviceRemoved(const QString& sysPath);
    // After every change of the list: a device came, went, or its
    // attributes or interfaces changed.
    void devicesChanged();

private slots:
    // The device manager told of a change (a hot-plug event, a device message).
    void onDeviceManagerNotified();

private:
    void enumerate();
    // Reads the device at sysPath again; drops it when it is gone.
    void refresh(const QString& sysPath);
    // Takes in the device as read now: announces it when new or changed.
    void store(const LocalUsbDevice& device);
    void remove(const QString& sysPath);

    // What the system's device manager needs kept; defined by the backend.
    struct Native;
    std::unique_ptr<Native> m_native;
    QMap<QString, LocalUsbDevice> m_devices;
};
