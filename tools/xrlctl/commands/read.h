#pragma once

#include "portcommand.h"

#include "device/deviceops.h"

namespace cli {

// xrlctl read: what one device holds; a policy as a policy file on stdout or
// in -o FILE, or with --raw the block's bytes as they are.
class ReadCommand : public DevicePortCommand<deviceops::ReadResult>
{
public:
    ReadCommand() : DevicePortCommand(false) {}
    QString name() const override { return QStringLiteral("read"); }
    const char* help() const override;

protected:
    QList<OptionSpec> commandOptions() const override;
    QString checkArguments(const Arguments& args) const override;
    QString checkPorts(const QList<int>& ports) const override;
    QString prepare(const Arguments& args) override;
    deviceops::ReadResult operate(int port) const override;
    PortReport report(const deviceops::ReadResult& result) override;
    bool reasonsLast() const override { return true; }

private:
    QString m_output; // -o; empty: stdout
    bool m_raw = false;
};

} // namespace cli
