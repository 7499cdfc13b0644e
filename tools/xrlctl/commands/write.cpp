/*
 * Turns the arguments of write and restore into one WriteRequest, gives that request to every port
 * and reports each outcome. The commands differ mainly in their checks and in prepare(): write
 * reads a policy file, restore a backup, named or the port's newest; WritingCommand holds what
 * they share. Each prepare() has to keep an order: m_request is assigned as a whole first, and
 * only then are the file, the warnings and the common options put into it. operate() passes the
 * request on, and report() makes text, errors and JSON from the result.
 */
#include "write.h"

#include "interrupt.h"
#include "jsonview.h"
#include "options.h"
#include "textview.h"

#include "device/backup.h"
#include "policy/policy.h"
#include "policy/printable.h"

#include <QFileInfo>
#include <QJsonArray>

namespace cli {

namespace {

const OptionSpec kIfChangedOption{QStringLiteral("--if-changed"), {}, false};
const OptionSpec kCheckOption{QStringLiteral("--check"), {}, false};
const OptionSpec kNoBackupOption{QStringLiteral("--no-backup"), {}, false};
const OptionSpec kForceOption{QStringLiteral("--force"), {}, false};
const OptionSpec kNoAuditOption{QStringLiteral("--no-audit"), {}, false};
const OptionSpec kLatestOption{QStringLiteral("--latest"), {}, false};

} // namespace

// ---------------------------------------------------------------------------
// write and restore

deviceops::WriteResult WritingCommand::operate(int port) const
{
    // Every port gets the same request, so nothing may alter m_request once work on the ports has
    // begun.
    return deviceops::writePolicy(port, m_request);
}

// Puts the file's own warnings ahead of those the request already has. It must be called after
// m_request is assigned, since that assignment replaces the warnings too.
void WritingCommand::takeWarnings(const QStringList& warnings)
{
    m_request.warnings = warnings + m_request.warnings;
}

PortReport WritingCommand::report(const deviceops::WriteResult& r)
{
    PortReport report;
    report.port = r.port;
    // The policy's warnings once, with the first port's lines.
    if (!m_warned) {
        // The flag belongs to the command and not to a port, so the reports have to be built one
        // after another for the warnings to appear exactly once.
        m_warned = true;
        for (const QString& warning : qAsConst(m_request.warnings))
            report.errors << QStringLiteral("%1: warning: %2").arg(policy::displayPath(m_file), policy::printable(warning));
    }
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
    // The other statuses are split by ok(), so a status added later without a case of its own
    // counts as a failure unless ok() accepts it.
    default:
        report.outcome = r.ok() ? PortReport::Outcome::Ok : PortReport::Outcome::Failed;
        break;
    }
    report.text = textview::writeStatusLine(r, name() == QLatin1String("restore")).toUtf8() + '\n';
    // What the policy does to a device the guard let be (a stick, a printer), on the port's next line.
    if (!r.attachedLine.isEmpty())
        report.text += textview::portText(r.port, policy::printable(r.attachedLine)).toUtf8() + '\n';
    // Kept apart from outcome, because the device can hold the policy although the result could
    // not be entered in the trail. The help gives this exit code 5, with 1 and 4 winning over it.
    report.unrecorded = r.outcomeUnrecorded;
    // When the audit step itself stopped the write, its error gets the hint at --no-audit, and the
    // separate line about the audit entry below is left out, as it would tell the same failure
    // twice.
    if (r.step == deviceops::WriteStep::Audit)
        report.errors << textview::portText(r.port, r.error + QStringLiteral(" --no-audit writes without an entry."));
    else if (!r.error.isEmpty())
        report.errors << textview::portText(r.port, r.error);
    if (!r.auditError.isEmpty() && r.step != deviceops::WriteStep::Audit)
        report.errors << textview::portText(
            r.port, QStringLiteral("the audit entry could not be written: %1").arg(r.auditError));
    // Left out for WouldChange and Unchanged, where no write took place and so no entry is missed.
    // Every other status gets the line under --no-audit, a failure included.
    if (!m_request.audit && r.status != deviceops::WriteStatus::WouldChange && r.status != deviceops::WriteStatus::Unchanged)
        report.errors << textview::portText(r.port, QStringLiteral("not recorded in the audit trail (--no-audit)"));
    report.object = jsonview::writeObject(r);
    return report;
}

void WritingCommand::completeDocument(QJsonObject& document, const QVector<PortReport>& reports) const
{
    // A device that may have been written (changed not known: null) counts as
    // changed, so that a reader of the one flag (Ansible) never says "ok" for it.
    bool changed = false;
    for (const PortReport& report : reports) {
        // A missing key gives an undefined value, which is neither true nor null, so a report
        // without "changed" leaves the flag as it was. Two ports with false and null make it true.
        const QJsonValue value = report.object.value(QStringLiteral("changed"));
        changed = changed || value.toBool() || value.isNull();
    }
    // With restore --latest this is the backup that was picked, so a reader of the document learns
    // which one it was.
    document.insert(QStringLiteral("file"), m_file);
    document.insert(QStringLiteral("channelCount"), jsonview::countOrNull(m_request.channelCount));
    document.insert(QStringLiteral("mode"), jsonview::writeModeName(m_request.mode));
    document.insert(QStringLiteral("changed"), changed);
    document.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(m_request.warnings));
}

// Has to run after the caller has assigned m_request, or the assignment would wipe these settings.
// The --no- options are turned round here: --no-backup makes backup false, and without it backup
// is true.
void WritingCommand::prepareCommon(const Arguments& args)
{
    m_request.backup = !args.has(kNoBackupOption);
    // Asked for under --force as well: force travels in a field of its own, and the guard is not
    // switched off here.
    m_request.guardLockOut = true;
    m_request.force = args.has(kForceOption);
    m_request.audit = !args.has(kNoAuditOption);
    m_request.tool = QStringLiteral("xrlctl");
    // A signal between two halves would leave half a policy and no word of it.
    interrupt::catchDuringWrites();
    // A function and not a value, since a signal can come at any time after this line and has to
    // be asked about again while the write goes on.
    m_request.interrupted = [] { return interrupt::requested(); };
}

QList<OptionSpec> WritingCommand::sharedOptions()
{
    // prepareCommon() reads the first three of these; --allow-empty is read by each prepare(),
    // because it is needed earlier, when the request is built.
    return {kNoBackupOption, kForceOption, kNoAuditOption, kAllowEmptyOption};
}

// Returns an empty string for exactly one file, none for no file and more for two or more. Both
// prepare() methods call positional.first() without a test and rely on this check for it.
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
the others. The policy is refused before any device is touched when the
window's Process would refuse it (a field the device cannot hold, more than
five rules in a list, no rule at all); its warnings go to stderr. A policy
that would no longer admit the input device plugged into a switch (HID at
the device or at an interface: a keyboard, a mouse) on any channel (it
matches a black-list rule, or the white list has rules and none admits it,
as the device will read it) is refused there, unless --force is given; for
any other device plugged in, the port's next line says what the policy
does to it. Every write goes into the audit trail first: when the trail cannot
take an entry, nothing is written (another writer's lock on the trail is
waited for at most 10 s). SIGINT, SIGTERM or SIGHUP stops a write at its
next step: during the inspection or the wait for the trail nothing is
written; between the halves the half in flight is finished. A closed output
(a reader such as head that went away) does not stop it.

  --if-changed   read first; write only when the device does not hold the
                 file (as diff judges it)
  --check        write nothing; exit 3 when a write would change a device, 1
                 when it would be refused (every check of the write: policy,
                 audit trail, backup folder, channels, lock-out guard)
  --no-backup    do not back up what the device held
  --force        write even when the attached input device would be locked out
  --allow-empty  write a policy with no rule at all (clears the device's
                 policy); without it such a file is refused
  --no-audit     write even when the audit trail cannot take an entry, and
                 record none (said on stderr)
  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at least 4, at most 256)
  --json         one JSON document on stdout

Exit codes: 0 done, 1 failed or refused (a line that failed before any byte
of the policy went out is a plain failure), 2 usage, 3 would change (--check),
4 state unknown (part of the policy went out, then the line failed, or both
halves were acknowledged and the read-back failed; what the device holds is
reported), 5 the write's outcome could not be recorded in the audit trail
(what the device holds is said on the port's line; 1 and 4 win over it),
129/130/143 interrupted by SIGHUP/SIGINT/SIGTERM (at the next step; between
the halves after the half in flight; once both halves are in the device a
signal only ends the wait for the trail's lock: exit 5).

Backups: ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups/COM<n>-<date-time>.xrl and .bin
)";
}

QList<OptionSpec> WriteCommand::commandOptions() const
{
    // --if-changed and --check belong to write alone, as restore does not set the request's mode.
    return QList<OptionSpec>{kIfChangedOption, kCheckOption} + sharedOptions();
}

QString WriteCommand::checkArguments(const Arguments& args) const
{
    return checkOneFile(args, QStringLiteral("no policy file given"), QStringLiteral("write takes one policy file"));
}

QString WriteCommand::prepare(const Arguments& args)
{
    // Kept as it was typed, for the messages and the JSON document; the request gets the absolute
    // path below.
    m_file = args.positional.first();
    policy::Policy loaded;
    QString reason;
    QStringList warnings;
    if (!policy::readFile(m_file, loaded, reason, &warnings))
        return deviceops::fileFailedText(m_file, reason);

    // A file that cannot be read has ended the command above, but a policy that is refused has
    // not: its refusal travels in the request to writePolicy(), and prepare() still returns an
    // empty string.
    m_request = deviceops::policyWriteRequest(loaded, args.has(kAllowEmptyOption));
    m_request.action = QStringLiteral("write");
    // Made absolute so that the name still points to the same file when it is read from another
    // working folder.
    m_request.file = QFileInfo(m_file).absoluteFilePath();
    m_request.refusal = withAllowEmptyHint(m_request.refusal);
    takeWarnings(warnings);
    prepareCommon(args);
    // --check is tested first and so wins when both options are given: --if-changed --check is a
    // check and writes nothing.
    m_request.mode = args.has(kCheckOption)       ? deviceops::WriteMode::Check
                     : args.has(kIfChangedOption) ? deviceops::WriteMode::IfChanged
                                                  : deviceops::WriteMode::Write;
    return QString();
}

// ---------------------------------------------------------------------------
// restore

const char* RestoreCommand::help() const
{
    return R"(Usage: xrlctl restore BACKUP (--port P... | --all) [OPTIONS]
       xrlctl restore --latest --port P [OPTIONS]

Writes a backup back into devices, with the read-back of a write. BACKUP is
the .bin file of a backup (the raw 512 bytes, as read --raw saves them too)
or a policy file such as its .xrl. A .bin is written only when it is a
policy: one that is not (format word, checksum, slot markers) is refused
before any device is touched, one whose channel bits cannot mean the
device's channel count once the device has said it, before anything is
written; a .bin of an erased device (all a backup keeps of a device that
held no policy) only with --allow-empty. What the device held before is
backed up first. As write does, restore
refuses a backup that would no longer admit the input device plugged into
a switch, unless --force is given, and records the write in the audit trail
first. With --latest the port's newest backup is restored (its .bin, as
xrlctl backups --port P lists it first); it takes one port.

  --latest       restore the newest backup of the port given
  --no-backup    do not back up what the device held
  --force        restore even when the attached input device would be locked out
  --allow-empty  restore a backup with no rule at all, or of an erased device
                 (clears the device's policy); without it such a backup is
                 refused
  --no-audit     restore even when the audit trail cannot take an entry, and
                 record none (said on stderr)
  --jobs N       work on at most N ports at once (default: as many as the
                 open-file limit leaves room for, at least 4, at most 256)
  --json         one JSON document on stdout

Exit codes as for write.
)";
}

QList<OptionSpec> RestoreCommand::commandOptions() const
{
    return QList<OptionSpec>{kLatestOption} + sharedOptions();
}

QString RestoreCommand::checkArguments(const Arguments& args) const
{
    // checkPorts() is given the ports but not the arguments, so the option is remembered here for
    // it. This method therefore has to run before checkPorts() and prepare().
    m_latest = args.has(kLatestOption);
    if (m_latest)
        return args.positional.isEmpty()
                   ? QString()
                   : QStringLiteral("restore --latest takes no backup: it restores the port's newest");
    return checkOneFile(args, QStringLiteral("no backup given (or --latest for the port's newest)"),
                        QStringLiteral("restore takes one backup"));
}

QString RestoreCommand::checkPorts(const QList<int>& ports) const
{
    if (!m_latest)
        return QString();
    // Each port has a newest backup of its own, while the command holds one request for all ports,
    // so --latest cannot serve two. No port at all is refused here too, which makes first() below
    // valid.
    if (ports.size() != 1)
        return QStringLiteral("restore --latest takes one port (it restores that port's newest backup)");
    // Handed on to prepare(), which gets the arguments but not the list of ports.
    m_latestPort = ports.first();
    return QString();
}

QString RestoreCommand::prepare(const Arguments& args)
{
    if (m_latest) {
        const QString folder = backup::defaultFolder();
        const QList<backup::Item> items = backup::list(folder, m_latestPort);
        // Ends the command before first() is called on an empty list.
        if (items.isEmpty())
            return QStringLiteral("No backup of COM%1 in %2: nothing was written.")
                .arg(m_latestPort)
                .arg(policy::displayPath(folder));
        // Relies on backup::list() putting the newest item first. From here both ways in are the
        // same: m_file names the file to load.
        m_file = items.first().shownFile();
    } else {
        m_file = args.positional.first();
    }
    PolicyImage image{};
    int channelCount = -1;
    policy::Policy loaded;
    bool isPolicy = false;
    QStringList warnings;
    QString error;
    if (!backup::load(m_file, image, channelCount, loaded, isPolicy, warnings, error))
        return error;
    const bool allowEmpty = args.has(kAllowEmptyOption);
    // isPolicy, set by load(), picks which of its two results is used: loaded goes the same way as
    // a policy file in write, otherwise the request is made from the image. allowEmpty goes to
    // both, since the help asks for --allow-empty for a backup with no rule as well as for one of
    // an erased device.
    m_request = isPolicy ? deviceops::policyWriteRequest(loaded, allowEmpty)
                         : deviceops::imageWriteRequest(image, allowEmpty);
    // These fields can be filled only after the assignment above, which replaces the whole
    // request. No mode is set, so restore keeps the one the request was built with.
    m_request.action = QStringLiteral("restore");
    m_request.file = QFileInfo(m_file).absoluteFilePath();
    m_request.refusal = withAllowEmptyHint(m_request.refusal);
    takeWarnings(warnings);
    prepareCommon(args);
    return QString();
}

} // namespace cli
