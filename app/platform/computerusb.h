#pragma once

#include "policy/usbperipheral.h"

#include <QList>
#include <QString>

// One USB device of this computer as the command-line tool lists it (from
// sysfs on Linux: SysfsUsbDevice is this type).
struct ComputerUsbDevice
{
    QString name; // the system's name for it ("1-1.2", "usb1")
    UsbPeripheral peripheral;
    bool hub = false;     // device class 09, root hubs included
    bool rootHub = false; // the host controller's own hub
};

// This computer's USB devices for the command-line tool, without the window's
// device manager (so it runs on a server): from sysfs on Linux
// (computerusb_unix.cpp, through sysfsusb.h); on Windows SetupAPI's devices of
// the USB enumerator (computerusb_win.cpp), the same listing the window's
// "From this computer..." shows there.
struct ComputerUsbDevices
{
    QList<ComputerUsbDevice> devices; // ordered by name
    QString emptyReason;              // when listed and none: why, as a sentence
    // Not empty when this computer's USB devices could not be looked at (no USB
    // bus shown, or not readable by this user): why, as a sentence. An empty
    // list then says nothing about what is plugged in.
    QString failure;
};
ComputerUsbDevices listComputerUsbDevices();

// What may stand between this computer's USB devices and a listing of them
// once the device manager is open: the system shows no USB bus at all (a
// container, a virtual machine), or this user may not read it. `systemRoot` is
// where a POSIX system shows its devices ("/sys"; tests hand in a folder of
// their own); Windows shows them through SetupAPI alone and has nothing to add.
struct UsbBusAccess
{
    enum Problem
    {
        Readable,
        NoBus,
        NotReadable
    };
    Problem problem = Readable;
    QString path; // what is missing or may not be read
};
UsbBusAccess usbBusAccess(const QString& systemRoot);
