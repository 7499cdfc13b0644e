#pragma once

#include "portcommand.h"

#include "device/deviceops.h"

namespace cli {

// What write and restore share: one WriteRequest written into every port
// (deviceops::writePolicy), a status line per port, the request in the document.
class WritingCommand : public DevicePortCommand<deviceops::WriteResult>
{
protected:
    deviceops::WriteResult operate(int port) const override;
    PortReport report(const deviceops::WriteResult& result) override;
    void completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const override;
    // The one file or backup of the command line: "no policy file given", ...
    QString checkOneFile(const Arguments& args, const QString& none, const QString& more) const;
    // --no-backup, --force and --no-audit, the lock-out guard and the signals.
    void prepareCommon(const Arguments& args);
    static QList<OptionSpec> sharedOptions();

    // The policy's warnings (the reader's and the write's), said once.
    void takeWarnings(const QStringList& warnings);

    QString m_file;
    deviceops::WriteRequest m_request;
    bool m_warned = false;
};

// xrlctl write: a policy file into devices, with backup, lock-out guard and read-back.
class WriteCommand : public WritingCommand
{
public:
    QString name() const override { return QStringLiteral("write"); }
    const char* help() const override;

protected:
    QList<OptionSpec> commandOptions() const override;
    QString checkArguments(const Arguments& args) const override;
    QString prepare(const Arguments& args) override;
};

// xrlctl restore: a backup (.bin image or policy file) back into devices.
class RestoreCommand : public WritingCommand
{
public:
    QString name() const override { return QStringLiteral("restore"); }
    const char* help() const override;

protected:
    QList<OptionSpec> commandOptions() const override;
    QString checkArguments(const Arguments& args) const override;
    // --latest restores one port's newest backup: it takes one port.
    QString checkPorts(const QList<int>& ports) const override;
    QString prepare(const Arguments& args) override;

private:
    mutable bool m_latest = false;
    mutable int m_latestPort = 0;
};

} // namespace cli
