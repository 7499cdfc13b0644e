#include "write.h"

#include "interrupt.h"
#include "jsonview.h"
#include "textview.h"

#include "device/backup.h"
#include "policy/policy.h"

namespace cli {

// ---------------------------------------------------------------------------
// write and restore

deviceops::WriteResult WritingCommand::operate(int port) const
{
    return deviceops::writePolicy(port, m_request);
}

PortReport WritingCommand::report(const deviceops::WriteResult& r)
{
    PortReport report;
    report.port = r.port;
    switch (r.status) {
    case deviceops::WriteStatus::WouldChange:
        report.outcome = PortReport::Outcome::Differs;
        break;
    case deviceops::WriteStatus::StateUnknown:
        report.outcome = PortReport::Outcome::Unknown;
        break;
    case deviceops::WriteStatus::Interrupted:
        report.outcome = PortReport::Outcome::Interrupted;
        break;
    default:
        report.outcome = r.ok() ? PortReport::Outcome::Ok : PortReport::Outcome::Failed;
        break;
    }
    report.text = textview::writeStatusLine(r, name() == QLatin1String("restore")).toUtf8() + '\n';
    if (r.step == deviceops::WriteStep::Audit)
        report.errors << textview::portText(r.port, r.error + QStringLiteral(" --no-audit writes without an entry."));
    else if (!r.error.isEmpty())
        report.errors << textview::portText(r.port, r.error);
    if (!r.auditError.isEmpty() && r.step != deviceops::WriteStep::Audit)
        report.errors << textview::portText(
            r.port, QStringLiteral("the audit entry could not be written: %1").arg(r.auditError));
    if (!m_request.audit && r.status != deviceops::WriteStatus::WouldChange && r.status != deviceops::WriteStatus::Unchanged)
        report.errors << textview::portText(r.port, QStringLiteral("not recorded in the audit trail (--no-audit)"));
    report.object = jsonview::writeObject(r);
    return report;
}

void WritingCommand::completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const
{
    bool changed = false;
    for (const PortReport& report : reports)
        changed = changed || report.object.value(QStringLiteral("changed")).toBool();
    document.insert(QStringLiteral("file"), m_file);
    document.insert(QStringLiteral("channelCount"), jsonview::countOrNull(m_request.channelCount));
    document.insert(QStringLiteral("mode"), jsonview::writeModeName(m_request.mode));
    document.insert(QStringLiteral("changed"), changed);
}

void WritingCommand::prepareCommon(const Arguments& args)
{
    m_request.backup = !args.has(QStringLiteral("--no-backup"));
    m_request.guardLockOut = true;
    m_request.force = args.has(QStringLiteral("--force"));
    m_request.audit = !args.has(QStringLiteral("--no-audit"));
    // A signal between two halves would leave half a policy and no word of it.
    interrupt::catchDuringWrites();
    m_request.interrupted = [] { return interrupt::requested(); };
}

QList<OptionSpec> WritingCommand::sharedOptions()
{
    return {{QStringLiteral("--no-backup"), {}, false},
            {QStringLiteral("--force"), {}, false},
            {QStringLiteral("--no-audit"), {}, false}};
}

QString WritingCommand::checkOneFile(const Arguments& args, const QString& none, const QString& more) const
{
    if (args.positional.size() == 1)
        return QString();
    return args.positional.isEmpty() ? none : more;
}

// ---------------------------------------------------------------------------
// write

const char* WriteCommand::help() const
{
    return R"(Usage: xrlctl write FILE (--port P... | --all) [OPTIONS]

Writes the policy file FILE into every device given, all at once. For each:
checks the device's channel count against the policy's, backs up what the
device holds, writes the policy in its two halves and reads it back; it is
written only when the device holds it. One port's failure does not stop
the others. A policy that would no longer admit the USB device plugged into
a switch (it matches a black-list rule, or no white-list rule, as the device
will read it) is refused there, unless --force is given. Every write goes into
the audit trail first: when the trail cannot take an entry, nothing is written.

  --if-changed   read first; write only when the device holds something else
  --check        write nothing; exit 3 when a write would change a device, 1
                 when it would be refused (the same checks as the write)
  --no-backup    do not back up what the device held
  --force        write even when the attached USB device would be locked out
  --no-audit     write even when the audit trail cannot take an entry, and
                 record none (said on stderr)
  --json         one JSON document on stdout

Exit codes: 0 done, 1 failed or refused, 2 usage, 3 would change (--check),
4 state unknown (a half was sent, then the line failed; what the device holds
is reported), 130/143 interrupted by SIGINT/SIGTERM after the half in flight.

Backups: ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups/COM<n>-<date-time>.xrl and .bin
)";
}

QList<OptionSpec> WriteCommand::commandOptions() const
{
    return QList<OptionSpec>{{QStringLiteral("--if-changed"), {}, false}, {QStringLiteral("--check"), {}, false}} +
           sharedOptions();
}

QString WriteCommand::checkArguments(const Arguments& args) const
{
    return checkOneFile(args, QStringLiteral("no policy file given"), QStringLiteral("write takes one policy file"));
}

QString WriteCommand::prepare(const Arguments& args)
{
    m_file = args.positional.first();
    policy::Policy loaded;
  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at most 256)
    QString reason;
    if (!policy::readFile(m_file, loaded, reason))
        return deviceops::fileFailedText(m_file, reason);

    m_request.action = QStringLiteral("write");
    m_request.refusal = policy::writeRefusal(loaded);
    m_request.image = policy::toImage(loaded).image;
    m_request.channelCount = loaded.channelCount;
    m_request.policy = loaded;
    prepareCommon(args);
    m_request.mode = args.has(QStringLiteral("--check"))        ? deviceops::WriteMode::Check
                     : args.has(QStringLiteral("--if-changed")) ? deviceops::WriteMode::IfChanged
                                                                : deviceops::WriteMode::Write;
    return QString();
}

// ---------------------------------------------------------------------------
// restore

const char* RestoreCommand::help() const
{
    return R"(Usage: xrlctl restore BACKUP (--port P... | --all) [OPTIONS]

Writes a backup back into devices, with the read-back of a write. BACKUP is
the .bin file of a backup (the raw 512 bytes; no channel check, since a raw
image does not say its channel count) or a policy file such as its .xrl.
What the device held before is backed up first. As write does, restore
refuses a backup that would no longer admit the USB device plugged into a
switch, unless --force is given, and records the write in the audit trail
first.

  --no-backup    do not back up what the device held
  --force        restore even when the attached USB device would be locked out
  --no-audit     restore even when the audit trail cannot take an entry, and
                 record none (said on stderr)
  --json         one JSON document on stdout

Exit codes as for write.
)";
}

QList<OptionSpec> RestoreCommand::commandOptions() const
{
    return sharedOptions();
}

QString RestoreCommand::checkArguments(const Arguments& args) const
{
    return checkOneFile(args, QStringLiteral("no backup given"), QStringLiteral("restore takes one backup"));
}

QString RestoreCommand::prepare(const Arguments& args)
{
    m_file = args.positional.first();
    m_request.action = QStringLiteral("restore");
    QString error;
    if (!backup::load(m_file, m_request.image, m_request.channelCount, m_request.refusal, error))
        return error;
    prepareCommon(args);
    return QString();
}
  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at most 256)

} // namespace cli
