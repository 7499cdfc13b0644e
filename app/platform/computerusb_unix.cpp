/*
 * Lists the USB devices sysfs shows and, only when there are none, checks the bus folders to tell
 * an empty bus from one that could not be looked at.
 */
#include "platform/computerusb.h"

#include "platform/sysfsusb.h"

#include <QFileInfo>

ComputerUsbDevices listComputerUsbDevices()
{
    ComputerUsbDevices found;
    found.devices = listSysfsUsbDevices();
    if (found.devices.isEmpty()) {
        found.emptyReason = sysfsUsbEmptyReason();
        if (usbBusAccess(QStringLiteral("/sys")).problem != UsbBusAccess::Readable)
            found.failure = found.emptyReason;
    }
    return found;
}

UsbBusAccess usbBusAccess(const QString& systemRoot)
{
    UsbBusAccess access;
    const QFileInfo bus(systemRoot + QStringLiteral("/bus/usb"));
    const QFileInfo devices(bus.filePath() + QStringLiteral("/devices"));
    // Tested first: a missing bus would otherwise be reported as NotReadable.
    if (!bus.exists()) {
        access.problem = UsbBusAccess::NoBus;
        access.path = bus.filePath();
    } else if (!devices.isReadable() || !devices.isExecutable()) {
        access.problem = UsbBusAccess::NotReadable;
        access.path = devices.filePath();
    }
    return access;
}
