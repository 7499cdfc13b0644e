#pragma once

#include "device/deviceprotocol.h"

#include <QVector>

// The device a handler pretends to talk to under device emulation (-nodevice):
// its port counts as present and the channel query is answered here, with
// kEmulatedInfoEntries synthetic entries (a device of 14 channels, which Process
// refuses). Reads and writes of data still go to the port.
class DeviceEmulation
{
public:
    // Appends every synthetic GET_INFO entry, whichever were asked for.
    void readInfo(QVector<DeviceInfo>& infos) const;
};
