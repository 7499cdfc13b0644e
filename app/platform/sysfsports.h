#pragma once

#include <QList>
#include <QString>

// The serial ports the kernel lists under /sys/class/tty, described from sysfs
// alone: a USB adapter by the USB device it belongs to. Needs no udev, so the
// command-line tool can list ports without it.
struct SysfsPort
{
    QString portName;       // "ttyUSB0"
    QString systemLocation; // "/dev/ttyUSB0"
    QString description;    // the USB product name, when the port belongs to a USB device
    QString manufacturer;
    QString serialNumber;
    bool hasIds = false; // vendorId and productId are the USB device's
    quint16 vendorId = 0;
    quint16 productId = 0;
};

// Ports with a device behind them; built-in 8250 UARTs only when the kernel
// found a UART at their address. `sysRoot` stands for "/sys" in tests.
QList<SysfsPort> listSysfsPorts(const QString& sysRoot = QStringLiteral("/sys"));

// The port of `devicePath` (any name of the node) in `ports`; an empty record when absent.
// sysfsPortOf below gives the same record for one device without listing them all.
SysfsPort sysfsPortFor(const QList<SysfsPort>& ports, const QString& devicePath);

// The port of one device (any name of its node), read from its own class entry
// alone: the record listSysfsPorts would hold for it, else an empty one.
// `devRoot` stands for "/dev" in tests.
SysfsPort sysfsPortOf(const QString& devicePath, const QString& sysRoot = QStringLiteral("/sys"),
                      const QString& devRoot = QStringLiteral("/dev"));
