#pragma once

#include "portcommand.h"

#include "device/deviceops.h"

namespace cli {

// xrlctl info: each device's channel count and the USB device attached to it.
class InfoCommand : public DevicePortCommand<deviceops::InfoResult>
{
public:
    QString name() const override { return QStringLiteral("info"); }
    const char* help() const override;

protected:
    QString checkArguments(const Arguments& args) const override { return noPositional(args); }
    deviceops::InfoResult operate(int port) const override;
    PortReport report(const deviceops::InfoResult& result) override;
};

} // namespace cli
