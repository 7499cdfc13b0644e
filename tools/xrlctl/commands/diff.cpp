/*
 * Compares one policy file with the block of each chosen device and turns every result into a
 * report. The file is loaded once by prepare into m_loaded, which operate, report and
 * completeDocument then share, so prepare must have succeeded before any of them runs. The
 * comparison itself is done by deviceops::diffPolicy; report only sorts its result into failed,
 * same or differs and words it for text and for JSON.
 */
#include "diff.h"

#include "jsonview.h"
#include "textview.h"

#include "policy/printable.h"

namespace cli {

const char* DiffCommand::help() const
{
    return R"(Usage: xrlctl diff FILE (--port P... | --all) [--jobs N] [--json]

Compares the policy file FILE with what each device holds, rule by rule, as
the device sees it: every field by the value the device keeps (the serial
number by its bytes), the channels up to the channel count; descriptions and
empty slots between rules are not compared, the order of the rules is. A
device holds the file when its block is a policy (as read judges it: not
erased, format word, checksum, slot markers and channel bits good) for the
file's channel count with these rules: then "same" (with "same rules, other bytes" when
another tool laid the block out otherwise); write --check and --if-changed
judge the same way. Exit 0 when every device holds the policy, 3 when one
differs.

  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at least 4, at most 256)
  --json         one JSON document on stdout; each port says what the
                 device holds (deviceHolds, imageSha256) as read does
)";
}

// An empty text means the arguments are accepted. prepare takes the first positional argument
// without testing for one, so it relies on this check.
QString DiffCommand::checkArguments(const Arguments& args) const
{
    if (args.positional.size() == 1)
        return QString();
    return args.positional.isEmpty() ? QStringLiteral("no policy file given")
                                     : QStringLiteral("diff takes one policy file");
}

// Returns the reason when the file can't be read, and an empty text on success. Warnings of the
// reader don't make it fail.
QString DiffCommand::prepare(const Arguments& args)
{
    m_file = args.positional.first();
    QString reason;
    if (!policy::readFile(m_file, m_loaded, reason, &m_warnings))
        return deviceops::fileFailedText(m_file, reason);
    return QString();
}

deviceops::DiffResult DiffCommand::operate(int port) const
{
    // Ports may be worked on at once; each call only reads the shared policy.
    return deviceops::diffPolicy(port, m_loaded);
}

PortReport DiffCommand::report(const deviceops::DiffResult& r)
{
    PortReport report;
    report.port = r.port;
    // The file's warnings once, with the first port's lines.
    if (!m_warned) {
        // Warnings travel in the port's error lines but leave its outcome alone, so a port that
        // matches still counts as the same.
        m_warned = true;
        for (const QString& warning : qAsConst(m_warnings))
            report.errors << QStringLiteral("%1: warning: %2").arg(policy::displayPath(m_file), policy::printable(warning));
    }
    QString status;
    QString line;
    // Failure is tested first, so a port whose comparison failed is never shown as differing.
    if (!r.ok) {
        report.outcome = PortReport::Outcome::Failed;
        status = QStringLiteral("failed");
        line = status;
        report.errors << textview::portText(r.port, r.error);
    } else if (r.holding.holds()) {
        // `status` is the fixed word for JSON, `line` the wording for people. Equal rules in
        // another byte layout give "same" in the first and "same rules, other bytes" in the
        // second, and both count as a match.
        status = QStringLiteral("same");
        line = r.holding.sameBytes ? status : QStringLiteral("same rules, other bytes");
    } else {
        report.outcome = PortReport::Outcome::Differs;
        status = QStringLiteral("differs");
        line = QStringLiteral("differs: %1").arg(textview::differencesText(r, m_loaded.channelCount));
    }
    report.text = textview::portText(r.port, line).toUtf8() + '\n';
    report.object = jsonview::diffObject(r, status);
    return report;
}

void DiffCommand::completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const
{
    Q_UNUSED(reports)
    document.insert(QStringLiteral("file"), m_file);
    document.insert(QStringLiteral("channelCount"), m_loaded.channelCount);
}

} // namespace cli
