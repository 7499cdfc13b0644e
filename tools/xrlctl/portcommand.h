#pragma once

#include "command.h"
#include "fleet.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QVector>

namespace cli {

// What a port command found on one port, ready to print.
struct PortReport
{
    enum class Outcome
    {
        Ok,
        Differs,     // diff found differences; write --check would change the device
        Failed,
        Unknown,     // a half was sent, then the line failed: read the device
        Interrupted  // a signal stopped the write
    };

    int port = 0;
    Outcome outcome = Outcome::Ok;
    QByteArray text;    // stdout without --json (whole lines); may be empty
    bool data = false;  // `text` is what was asked for (info's lines, a policy), not a status: kept under -q
    bool unrecorded = false; // the write's outcome did not reach the audit trail
    QStringList errors; // stderr lines, each as it is
    QJsonObject object; // the port's object in the document's "ports"
};

// A command that works on devices: info, read, write, restore, diff. It takes
// --port (and --all unless it works on one port only) and runs in this order,
// stopping at the first that fails: the command's own argument checks (a usage
// error), the ports (--all: the present ports, "No COM port is present" when
// there are none; --port: every value resolved), the command's check of the
// ports (a usage error), its preparation (loading a file: a failure before any
// port), then its device operation on every port, --jobs N of them at once
// (runOnPorts; by default as many as the open-file limit leaves room for). Each port's report is printed in the order of the
// ports: its text, then its reasons on stderr; with --json one document with
// the reports' objects in "ports" follows. The exit code folds the ports'
// outcomes: 128 + the signal when a signal stopped a write, else 1 when one
// failed, else 4 when the state of one is unknown, else 5 when the outcome of
// one could not be recorded in the audit trail, else 3 when one differs, else 0.
class PortCommand : public Command
{
public:
    QList<OptionSpec> options() const final;
    int run(const Arguments& args, Output& out) final;

protected:
    explicit PortCommand(bool takesAll = true) : m_takesAll(takesAll) {}

    // The command's options besides --port and --all.
    virtual QList<OptionSpec> commandOptions() const { return {}; }
    // A usage error in the arguments (before the ports), or empty.
    virtual QString checkArguments(const Arguments& args) const = 0;
    // A usage error in the ports given, or empty.
    virtual QString checkPorts(const QList<int>& ports) const
    {
        Q_UNUSED(ports)
        return QString();
    }
    // Everything before the ports are touched; a failure's text, or empty.
    virtual QString prepare(const Arguments& args)
    {
        Q_UNUSED(args)
        return QString();
    }
    // The device operation on every port, and each result's report.
    virtual QVector<PortReport> runPorts(const QList<int>& ports) = 0;
    // The document's fields besides "ports", "command" and "exitCode".
    virtual void completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const
    {
        Q_UNUSED(document)
        Q_UNUSED(reports)
    }
    // True: the ports' reasons go to stderr after the document and the texts
    // of every port, not after each port's text (read, which has one port).
    virtual bool reasonsLast() const { return false; }
    // How many ports are worked on at once (--jobs).
    int jobs() const { return m_jobs; }

private:
    // The ports of --port and --all; false with `exitCode` set when there are none to work on.
    bool selectPorts(const Arguments& args, Output& out, QList<int>& ports, int& exitCode) const;

    bool m_takesAll;
    int m_jobs = 1;
};

// A port command over a deviceops operation with the result type `Result`:
// operate() runs on each port's thread and may call deviceops only; report()
// turns its result into what is printed, on the main thread, in port order.
template <typename Result>
class DevicePortCommand : public PortCommand
{
protected:
    using PortCommand::PortCommand;

    virtual Result operate(int port) const = 0;
    virtual PortReport report(const Result& result) = 0;

    QVector<PortReport> runPorts(const QList<int>& ports) final
    {
        const QVector<Result> results = runOnPorts<Result>(ports, [this](int port) { return operate(port); }, jobs());
        QVector<PortReport> reports;
        reports.reserve(results.size());
        for (const Result& result : results)
            reports << report(result);
        return reports;
    }
};

} // namespace cli
