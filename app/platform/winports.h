#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "platform/serialdeviceenumerator.h"

// Windows only: the COM ports of this computer, as HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
// lists them (the names every serial driver publishes), merged with SetupAPI's
// devices of the Ports class, which add the friendly name and the hardware IDs.
struct WinComPort
{
    quint32 number = 0;
    // Filled from both sources: portName as the registry spells it ("COM5"),
    // deviceObjectName SERIALCOMM's value name ("\Device\Serial0") or the
    // PDO name, friendlyName SPDRP_FRIENDLYNAME ("USB Serial Port (COM5)"),
    // deviceDescription SPDRP_DEVICEDESC, and so on; the IDs are derived later.
    SerialPortInfo info;
};

namespace winports {

// The SERIALCOMM key's path under HKEY_LOCAL_MACHINE.
extern const wchar_t kSerialCommKey[];

// The present ports, ordered by name; false (and an empty list) only when
// neither source could be read.
bool list(QList<WinComPort>& ports);

// "\\.\COMn": the name CreateFileW opens for a port of any number.
QString devicePath(const QString& name);

} // namespace winports
