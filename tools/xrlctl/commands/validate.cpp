/*
 * Checks each policy file named on the command line and reports on all of them, going on after a
 * bad one. A file passes two stages, reading and then the test whether it could be written, and
 * the first to fail supplies its error text. An empty error means valid. Results gather in a JSON
 * array while the status, warning and error lines are sent file by file.
 */
#include "validate.h"

#include "jsonview.h"
#include "textview.h"

#include "device/deviceops.h"
#include "policy/policy.h"

#include <QJsonArray>

namespace cli {

const char* ValidateCommand::help() const
{
    return R"(Usage: xrlctl validate FILE... [--json]

Checks policy files as the window's Open and Process would: a readable,
regular file of at most 1 MiB, a JSON policy with 4 or 8 channels, at most
five rules per list, and every field a value the device can hold (a class of
at most 2 hex digits, an ID of at most 4, no negative number, a serial number
of at most 32 bytes). A field holding FF (FFFF for an ID or the release) is
valid but means "any" on the device: each such rule gets a warning line.
Exit 0 when all are good, 1 otherwise.
)";
}

int ValidateCommand::run(const Arguments& args, Output& out)
{
    if (args.positional.isEmpty())
        return usageError(out, QStringLiteral("no policy file given"));

    // Moves only from good to failed, so a valid last file cannot hide an earlier bad one.
    int exitCode = kExitOk;
    QJsonArray list;
    for (const QString& file : qAsConst(args.positional)) {
        policy::Policy loaded;
        QString reason;
        QString error;
        // Kept apart from ok to tell the two failures from each other: an unread file "failed to
        // open", a policy that was read but cannot be written is "refused".
        const bool opened = policy::readFile(file, loaded, reason);
        if (!opened)
            error = deviceops::fileFailedText(file, reason);
        else
            error = policy::writeRefusal(loaded);
        const bool ok = error.isEmpty();
        if (!ok)
            exitCode = kExitFailed;
        // Only a policy that was read is searched. Warnings leave ok and the exit code alone, and
        // a refused policy can have them too.
        const QStringList warnings = opened ? policy::wildcardWarnings(loaded) : QStringList();
        QJsonObject object = jsonview::validateObject(file, opened, loaded, error);
        object.insert(QStringLiteral("warnings"), QJsonArray::fromStringList(warnings));
        list.append(object);
        for (const QString& warning : warnings)
            out.error(QStringLiteral("%1: warning: %2").arg(file, warning));
        if (!out.json) {
            if (ok)
                out.status(QStringLiteral("%1: valid, %2").arg(file, textview::rulesText(loaded)));
            else
                out.status(QStringLiteral("%1: %2").arg(file, opened ? QStringLiteral("refused")
                                                                   : QStringLiteral("failed to open")));
        }
        // The text for an unread file was already made from its name, so only a refusal gets the
        // prefix.
        if (!ok)
            out.error(opened ? QStringLiteral("%1: %2").arg(file, error) : error);
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("files"), list);
        out.document(object, name(), exitCode);
    }
    return exitCode;
}

} // namespace cli
