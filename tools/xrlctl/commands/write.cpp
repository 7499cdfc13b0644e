#include "write.h"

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
    report.outcome = !r.ok()                                            ? PortReport::Outcome::Failed
                     : r.status == deviceops::WriteStatus::WouldChange ? PortReport::Outcome::Differs
                                                                       : PortReport::Outcome::Ok;
    report.text = textview::writeStatusLine(r, name() == QLatin1String("restore")).toUtf8() + '\n';
    if (!r.error.isEmpty())
        report.errors << textview::portText(r.port, r.error);
    if (!r.auditError.isEmpty())
        report.errors << textview::portText(
            r.port, QStringLiteral("the audit entry could not be written: %1").arg(r.auditError));
    report.object = jsonview::writeObject(r);
    return report;
}

void WritingCommand::completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const
{
    bool changed = false;
    for (const PortReport& report : reports)
        changed = changed || report.object.value(QStringLiteral("changed")).toBool();
    document.insert(QStringLiteral("file"), m_file);
    document.insert(QStringLiteral("channelCount"), m_request.channelCount);
    document.insert(QStringLiteral("mode"), jsonview::writeModeName(m_request.mode));
    document.insert(QStringLiteral("changed"), changed);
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
a switch (it matches a black-list rule, or no white-list rule) is refused
there, unless --force is given.

  --if-changed   read first; write only when the device holds something else
  --check        write nothing; exit 3 when a write would change a device
  --no-backup    do not back up what the device held
  --force        write even when the attached USB device would be locked out
  --json         one JSON document on stdout

Backups: ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups/COM<n>-<date-time>.xrl and .bin
)";
}

QList<OptionSpec> WriteCommand::commandOptions() const
{
    return {{QStringLiteral("--if-changed"), {}, false},
            {QStringLiteral("--check"), {}, false},
            {QStringLiteral("--no-backup"), {}, false},
            {QStringLiteral("--force"), {}, false}};
}

QString WriteCommand::checkArguments(const Arguments& args) const
{
    return checkOneFile(args, QStringLiteral("no policy file given"), QStringLiteral("write takes one policy file"));
}

QString WriteCommand::prepare(const Arguments& args)
{
    m_file = args.positional.first();
    policy::Policy loaded;
    QString reason;
    if (!policy::readFile(m_file, loaded, reason))
        return deviceops::fileFailedText(m_file, reason);

    m_request.action = QStringLiteral("write");
    m_request.refusal = policy::writeRefusal(loaded);
    m_request.image = policy::toImage(loaded).image;
    m_request.channelCount = loaded.channelCount;
    m_request.backup = !args.has(QStringLiteral("--no-backup"));
    m_request.guardLockOut = true;
    m_request.force = args.has(QStringLiteral("--force"));
    m_request.policy = loaded;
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
What the device held before is backed up first.

  --no-backup    do not back up what the device held
  --json         one JSON document on stdout
)";
}

QList<OptionSpec> RestoreCommand::commandOptions() const
{
    return {{QStringLiteral("--no-backup"), {}, false}};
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
    m_request.backup = !args.has(QStringLiteral("--no-backup"));
    return QString();
}

} // namespace cli
