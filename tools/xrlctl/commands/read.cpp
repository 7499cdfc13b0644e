#include "read.h"

#include "jsonview.h"
#include "textview.h"

#include "portargs.h"

#include "policy/policy.h"
#include "policy/policyfile.h"
#include "policy/printable.h"

#include <QCoreApplication>

namespace cli {

const char* ReadCommand::help() const
{
    return R"(Usage: xrlctl read --port P [-o FILE] [--json]

Reads the policy a device holds and prints it as a policy file (descriptions
empty, as the device keeps none), or writes it into FILE.

  -o, --output FILE   write the policy file here instead of stdout; FILE must
                      be a regular file or new ("-" is stdout)
)";
}

QList<OptionSpec> ReadCommand::commandOptions() const
{
    return {{QStringLiteral("--output"), QStringLiteral("-o"), true}};
}

QString ReadCommand::checkArguments(const Arguments& args) const
{
    const QString unexpected = noPositional(args);
    if (!unexpected.isEmpty())
        return unexpected;
    if (args.all(QStringLiteral("--output")).size() > 1)
        return QStringLiteral("-o may be given once");
    return QString();
}

QString ReadCommand::checkPorts(const QList<int>& ports) const
{
    return ports.size() == 1 ? QString() : QStringLiteral("read takes one port");
}

QString ReadCommand::prepare(const Arguments& args)
{
    m_output = args.all(QStringLiteral("--output")).value(0);
    if (m_output == QLatin1String("-"))
        m_output.clear();
    if (m_output.isEmpty())
        return QString();
    // Refused before the device is read: nothing would be done for nothing.
    const QString reason = policy::notReplaceableReason(m_output);
    if (!reason.isEmpty())
        return QCoreApplication::translate("MainWindowXRLConfigTool", "Couldn't save File %1").arg(policy::displayPath(m_output)) +
               QStringLiteral(": ") + reason;
    return QString();
}

deviceops::ReadResult ReadCommand::operate(int port) const
{
    return deviceops::readPolicy(port);
}

PortReport ReadCommand::report(const deviceops::ReadResult& r)
{
    QString error = r.error;
    bool ok = r.ok;
    if (ok && !m_output.isEmpty()) {
        QString reason;
        if (!policy::writeFile(m_output, r.policy, reason)) {
            ok = false;
            error = QCoreApplication::translate("MainWindowXRLConfigTool", "Couldn't save File %1").arg(policy::displayPath(m_output)) +
                    QStringLiteral(": ") + reason;
        }
    }
    PortReport report;
    report.port = r.port;
    report.object = jsonview::readObject(r, ok, error, m_output);
    if (!ok) {
        report.outcome = PortReport::Outcome::Failed;
        report.text = textview::portText(r.port, QStringLiteral("failed")).toUtf8() + '\n';
        report.errors << textview::portText(r.port, error);
    } else if (m_output.isEmpty()) {
        report.text = policy::toJson(r.policy);
        report.data = true;
    } else {
        report.text = QStringLiteral("%1: %2 saved in %3")
                          .arg(portargs::portName(r.port), textview::rulesText(r.policy), policy::displayPath(m_output))
                          .toUtf8() +
                      '\n';
    }
    return report;
}

} // namespace cli
