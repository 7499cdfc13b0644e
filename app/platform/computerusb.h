#pragma once

#include "policy/usbperipheral.h"

#include <QList>
#include <QString>

// One USB device of this computer as the command-line tool lists it.
struct ComputerUsbDevice
{
    QString name; // the system's name for it ("1-1.2", "usb1")
    UsbPeripheral peripheral;
    bool hub = false; // device class 09, root hubs included
};

// This computer's USB devices for the command-line tool, without the window's
// device manager (so it runs on a server): from sysfs on Linux
// (computerusb_unix.cpp, through sysfsusb.h). Windows has no listing of that
// kind (computerusb_win.cpp): `listed` stays false there.
struct ComputerUsbDevices
{
    bool listed = false;
    QList<ComputerUsbDevice> devices; // ordered by name
    QString emptyReason;              // when listed and none: why, as a sentence
};
ComputerUsbDevices listComputerUsbDevices();
