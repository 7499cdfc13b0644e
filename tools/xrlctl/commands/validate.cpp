/*
 * Checks policy files without touching a device. Each file is read and turned into a write request
 * by the function the write command uses, and the request's refusal and warnings decide the
 * verdict. A bad file does not end the run: the loop goes on, keeps the failure in exitCode and
 * adds one entry per file to the JSON array.
 */
#include "validate.h"

#include "jsonview.h"
#include "options.h"
#include "textview.h"

#include "device/deviceops.h"
#include "policy/policy.h"
#include "policy/printable.h"

#include <QJsonArray>

namespace cli {

QList<OptionSpec> ValidateCommand::options() const
{
    return {kAllowEmptyOption};
}

const char* ValidateCommand::help() const
{
    return R"(Usage: xrlctl validate FILE... [--allow-empty] [--json]

Checks policy files as the window's Open and Process and xrlctl write would,
with the same refusals and warnings: a readable, regular file of at most
1 MiB, a JSON policy with 4 or 8 channels, at most five rules per list, at
least one rule (unless --allow-empty, as for write), each rule with exactly
seven field texts and true/false channel flags, and every field a value the
device can hold (a class of at most 2 hex digits, an ID of at most 4, no
negative number, no empty number, "*" alone for any, a serial number of
printable text of at most 32 UTF-8 bytes). A key that looks like a known one
("whiteList") and a key given twice in one object are refused. Warnings: other
unknown keys, "channels" on a black-list rule, a field holding FF (FFFF for an ID or
the release), which means "any" on the device, a white-list rule that maps
no channel, and a rule another rule covers (a duplicate, a rule another
rule of its list covers, a white-list rule a black-list rule blocks
entirely; said too when deleting it would admit every device). Exit 0 when all are good, 1 otherwise.
)";
}

int ValidateCommand::run(const Arguments& args, Output& out)
{
    if (args.positional.isEmpty())
        return usageError(out, QStringLiteral("no policy file given"));

    int exitCode = kExitOk;
    QJsonArray list;
    for (const QString& file : qAsConst(args.positional)) {
        // Declared inside the loop, so that no policy, reason or warning of one file reaches the
        // next.
        policy::Policy loaded;
        QString reason;
        QString error;
        QStringList warnings;
        const bool opened = policy::readFile(file, loaded, reason, &warnings);
        if (!opened) {
            error = deviceops::fileFailedText(file, reason);
        } else {
            // The request write would make of it, with its refusals and warnings.
            const deviceops::WriteRequest request =
                deviceops::policyWriteRequest(loaded, args.has(kAllowEmptyOption));
            error = withAllowEmptyHint(request.refusal);
            // Added behind the warnings from reading the file, so both kinds come out in one list.
            warnings += request.warnings;
        }
        const bool ok = error.isEmpty();
        // Set to failed and never back, so one bad file among good ones decides the exit code.
        if (!ok)
            exitCode = kExitFailed;
        // Both opened and error go in, as a file can open well and still be refused.
        QJsonObject object = jsonview::validateObject(file, opened, loaded, error);
        object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
        list.append(object);
        for (const QString& warning : qAsConst(warnings))
            out.error(QStringLiteral("%1: warning: %2").arg(policy::displayPath(file), policy::printable(warning)));
        if (!out.json) {
            if (ok)
                out.status(QStringLiteral("%1: valid, %2").arg(policy::displayPath(file), textview::rulesText(loaded)));
            else
                out.status(QStringLiteral("%1: %2").arg(policy::displayPath(file), opened ? QStringLiteral("refused")
                                                                   : QStringLiteral("failed to open")));
        }
        // A refused file gets its path put in front here; for one that did not open,
        // fileFailedText() makes the whole text, this time from a printable reason. These lines go
        // out with --json too, where the status lines above are left out.
        if (!ok)
            out.error(
                opened ? QStringLiteral("%1: %2").arg(policy::displayPath(file), policy::printableLine(error))
                       : deviceops::fileFailedText(file, policy::printableLine(reason)));
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("files"), list);
        out.document(object, name(), exitCode);
    }
    return exitCode;
}

} // namespace cli
