#pragma once

#include "platform/computerusb.h"

#include <QList>
#include <QString>

// The USB devices of this computer as the kernel lists them under
// /sys/bus/usb/devices, read from sysfs alone: no udev, so the command-line
// tool can list them on a server. (The window keeps its live list through
// udev: platform/desktop/usbdevicemonitor.h.)
using SysfsUsbDevice = ComputerUsbDevice;

// Every USB device (interfaces are read into their device), ordered by name.
// Empty when there is no USB bus. `sysRoot` stands for "/sys" in tests.
QList<SysfsUsbDevice> listSysfsUsbDevices(const QString& sysRoot = QStringLiteral("/sys"));

// Why no device is listed, as a sentence: no USB bus (a container, a machine
// without USB), a bus this user may not read, or nothing attached.
QString sysfsUsbEmptyReason(const QString& sysRoot = QStringLiteral("/sys"));
