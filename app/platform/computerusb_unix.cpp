#include "platform/computerusb.h"

#include "platform/sysfsusb.h"

ComputerUsbDevices listComputerUsbDevices()
{
    ComputerUsbDevices found;
    found.listed = true;
    for (const SysfsUsbDevice& d : listSysfsUsbDevices())
        found.devices.append({d.name, d.peripheral, d.hub});
    if (found.devices.isEmpty())
        found.emptyReason = sysfsUsbEmptyReason();
    return found;
}
