#pragma once

#include "portcommand.h"

#include "device/deviceops.h"
#include "policy/policy.h"

namespace cli {

// xrlctl diff: what differs between a policy file and what each device holds.
class DiffCommand : public DevicePortCommand<deviceops::DiffResult>
{
public:
    QString name() const override { return QStringLiteral("diff"); }
    const char* help() const override;

protected:
    QString checkArguments(const Arguments& args) const override;
    QString prepare(const Arguments& args) override;
    deviceops::DiffResult operate(int port) const override;
    PortReport report(const deviceops::DiffResult& result) override;
    void completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const override;

private:
    QString m_file;
    policy::Policy m_loaded;
    QStringList m_warnings; // the reader's: unknown keys
    bool m_warned = false;
};

} // namespace cli
