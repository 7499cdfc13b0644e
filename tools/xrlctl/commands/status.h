#pragma once

#include "portcommand.h"

#include "device/deviceops.h"
#include "policy/policy.h"

namespace cli {

// xrlctl status: one look at each device, reading only: its channel count,
// what it holds (policy::DeviceContent, with the block's fingerprint), the USB
// device attached to it with the verdict of what it holds on every channel,
// and with --expect FILE whether it holds that file.
class StatusCommand : public PortCommand
{
public:
    QString name() const override { return QStringLiteral("status"); }
    const char* help() const override;

    // What one port answered.
    struct Look
    {
        int port = 0;
        QString presenceError;        // the port is not there: nothing else was asked
        deviceops::UploadResult read; // channel count, block and attached device
    };

protected:
    QList<OptionSpec> commandOptions() const override;
    QString checkArguments(const Arguments& args) const override;
    QString prepare(const Arguments& args) override;
    QVector<PortReport> runPorts(const QList<int>& ports) override;
    void completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const override;

private:
    QString m_expectFile; // empty: no --expect
    policy::Policy m_expected;
};

} // namespace cli
