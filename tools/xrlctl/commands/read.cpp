/*
 * Reads the block of one port and turns it into a policy file on stdout, a saved policy file or a
 * saved raw block. prepare() settles m_raw and m_output, operate() does the read, and report()
 * decides from both what is saved, what is printed and whether the port failed. report() needs
 * prepare() to have run, and checkArguments() to have refused --raw without a file, since it
 * writes the raw bytes to m_output without testing it for empty.
 */
#include "read.h"

#include "jsonview.h"
#include "options.h"
#include "textview.h"

#include "portargs.h"

#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "policy/policyfile.h"
#include "policy/printable.h"

#include <QCoreApplication>

namespace cli {

namespace {

// The last field says whether a value follows the option: true for -o FILE, false for --raw.
const OptionSpec kOutputOption{QStringLiteral("--output"), QStringLiteral("-o"), true};
const OptionSpec kRawOption{QStringLiteral("--raw"), {}, false};

// The text is looked up under the context MainWindowXRLConfigTool, so context and source string
// must both stay as they are for a translation to be found; without one, translate() gives back
// the English text.
QString couldNotSaveText(const QString& path)
{
    return QCoreApplication::translate("MainWindowXRLConfigTool", "Couldn't save File %1")
        .arg(policy::displayPath(path));
}

} // namespace

const char* ReadCommand::help() const
{
    return R"(Usage: xrlctl read --port P [-o FILE] [--raw -o FILE] [--json]

Reads the 512-byte policy block a device holds and says what it is: a policy
(printed as a policy file, descriptions empty, as the device keeps none, or
written into FILE), an erased device (every byte 0xFF), or a block that is
not a policy (format word or checksum wrong, a slot marker that is neither a
rule nor empty, or channel bits the device's channel count cannot mean).
Only a policy is saved: for the others, and for a policy a policy file cannot
hold (a serial number whose bytes are not text), nothing is printed on stdout
or saved, the reason goes to stderr and the exit code is 1.

  -o, --output FILE   write the policy file here instead of stdout; FILE must
                      be a regular file or new ("-" is stdout)
  --raw               save the 512 bytes as the device holds them, whatever
                      they are (a backup of an erased or foreign block, to
                      look at or to restore); needs -o FILE, as raw bytes are
                      never written to stdout
  --json              one JSON document on stdout: port, ok, error,
                      channelCount, deviceHolds ("policy", "erased",
                      "not-a-policy" or "unreadable"), imageSha256 (of the
                      block, null when it could not be read), policy (null
                      unless it is one), output, raw

Exit 0 when the policy (or with --raw the block) was printed or saved, 1 when
the device could not be read, holds no policy, or the file could not be
written, 2 usage error.
)";
}

QList<OptionSpec> ReadCommand::commandOptions() const
{
    return {kOutputOption, kRawOption};
}

QString ReadCommand::checkArguments(const Arguments& args) const
{
    const QString unexpected = noPositional(args);
    if (!unexpected.isEmpty())
        return unexpected;
    // all() is asked so that a second -o is an error, instead of one of the two files silently
    // winning.
    const QStringList outputs = args.all(kOutputOption);
    if (outputs.size() > 1)
        return QStringLiteral("-o may be given once");
    // Raw bytes on a terminal or in a pipe meant for a policy file help nobody.
    if (args.has(kRawOption) && (outputs.isEmpty() || outputs.first() == QLatin1String("-")))
        return QStringLiteral("--raw needs -o FILE: the block is never written to stdout");
    return QString();
}

// One port only, as there is one destination: a second policy would follow the first on stdout or
// replace it in FILE.
QString ReadCommand::checkPorts(const QList<int>& ports) const
{
    return ports.size() == 1 ? QString() : QStringLiteral("read takes one port");
}

QString ReadCommand::prepare(const Arguments& args)
{
    m_raw = args.has(kRawOption);
    // value(0) gives a null string when -o is absent. With the step below, no -o and "-o -" both
    // end as the empty m_output that report() takes for stdout.
    m_output = args.all(kOutputOption).value(0);
    if (m_output == QLatin1String("-"))
        m_output.clear();
    if (m_output.isEmpty())
        return QString();
    // Refused before the device is read: nothing would be done for nothing.
    const QString reason = policy::notReplaceableNamedReason(m_output);
    if (!reason.isEmpty())
        return couldNotSaveText(m_output) + QStringLiteral(": ") + reason;
    return QString();
}

deviceops::ReadResult ReadCommand::operate(int port) const
{
    return deviceops::readPolicy(port);
}

// Works in two stages: the first saves the file and may turn a good read into a failure, the
// second builds the report from the final ok and error. The JSON object is made after the save for
// that reason, or it could say ok for a file that was not written.
PortReport ReadCommand::report(const deviceops::ReadResult& r)
{
    const policy::DeviceContent& content = r.content;
    QString error = r.error;
    bool ok = r.ok;
    // With --raw the kind of content is not looked at: once the read succeeded, an erased block is
    // saved just as a policy is.
    if (ok && m_raw) {
        QString reason;
        const QByteArray bytes(reinterpret_cast<const char*>(content.image.data()),
                               int(content.image.size()));
        if (!policy::writeNamedFileDurably(m_output, bytes, reason)) {
            ok = false;
            error = couldNotSaveText(m_output) + QStringLiteral(": ") + reason;
        }
    } else if (ok && !content.isPolicy()) {
        ok = false;
        error = policy::noPolicyText(content) +
                QStringLiteral(" Nothing was saved; --raw -o FILE saves its bytes.");
    } else if (ok) {
        // Whatever the destination, what a policy file cannot hold is refused alike.
        QString reason;
        // The write below is reached only when this list is empty, so a policy with a field
        // problem leaves FILE as it was.
        const QStringList problems = policy::fieldProblems(content.policy);
        if (!problems.isEmpty())
            reason = problems.join(QLatin1Char(' '));
        else if (!m_output.isEmpty() && !policy::writeNamedFile(m_output, content.policy, reason) &&
                 reason.isEmpty())
            reason = QStringLiteral("the file could not be written");
        // From here a non-empty reason is the only sign of failure, which is why a write that
        // fails without giving one gets a text of its own above.
        if (!reason.isEmpty()) {
            ok = false;
            error = (m_output.isEmpty() ? QStringLiteral("Couldn't print the policy")
                                        : couldNotSaveText(m_output)) +
                    QStringLiteral(": ") + reason;
        }
    }
    PortReport report;
    report.port = r.port;
    report.object = jsonview::readObject(r, ok, error, m_output, m_raw);
    if (!ok) {
        report.outcome = PortReport::Outcome::Failed;
        // stdout is the policy file or nothing: a failure's words go to stderr only.
        if (!m_output.isEmpty())
            report.text = textview::portText(r.port, QStringLiteral("failed")).toUtf8() + '\n';
        report.errors << textview::portText(r.port, error);
    } else if (m_output.isEmpty()) {
        report.text = policy::toJson(content.policy);
        report.data = true;
    } else if (m_raw) {
        // The path and the last text go in by one arg() call: with two, a "%4" inside the file
        // name would be taken for a place marker.
        report.text = QStringLiteral("%1: the %2-byte block saved in %3 (it holds %4)")
                          .arg(portargs::portName(r.port))
                          .arg(kPolicyImageSize)
                          .arg(policy::displayPath(m_output), policy::holdsText(content))
                          .toUtf8() +
                      '\n';
    } else {
        report.text = QStringLiteral("%1: %2 saved in %3")
                          .arg(portargs::portName(r.port), textview::rulesText(content.policy),
                               policy::displayPath(m_output))
                          .toUtf8() +
                      '\n';
    }
    return report;
}

} // namespace cli
