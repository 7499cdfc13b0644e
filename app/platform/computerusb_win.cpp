#include "platform/computerusb.h"

ComputerUsbDevices listComputerUsbDevices()
{
    // SetupAPI's list is the window's (usbdevicemonitor_win.cpp), not part of the core.
    return ComputerUsbDevices();
}

UsbBusAccess usbBusAccess(const QString&)
{
    // No folder of devices to read: SetupAPI opening (isValid) is the whole check.
    return UsbBusAccess();
}
