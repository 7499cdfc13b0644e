/*
 * Turns one policy file into a report. run accepts exactly one file name, reads the file, makes a
 * single policy::Report from it and prints that as JSON or as text.
 */
#include "show.h"

#include "device/deviceops.h"
#include "policy/policy.h"
#include "policy/report.h"

#include <QDateTime>

namespace cli {

const char* ShowCommand::help() const
{
    return R"(Usage: xrlctl show FILE [--json]

Prints a policy file as a readable report: the channel count, both lists with
every field, the white list's channel map as a grid, the descriptions, the
SHA-256 of the image the policy produces, and the date (UTC). The window's
File > Export report... prints the same into a PDF file.
With --json: file, date, channelCount, imageSha256 (null when the policy
cannot be written), imageError, whiteList and blackList [number, class,
subclass, protocol, vendorId, productId, deviceRelease, serial, channels
(white list: one flag per channel), description].
Exit 0 when the file was read, 1 otherwise.
)";
}

int ShowCommand::run(const Arguments& args, Output& out)
{
    if (args.positional.isEmpty())
        return usageError(out, QStringLiteral("no policy file given"));
    // Names the first surplus argument: for "a b c" that is b.
    if (args.positional.size() > 1)
        return usageError(out, QStringLiteral("unexpected argument %1").arg(args.positional.at(1)));

    const QString file = args.positional.first();
    policy::Policy loaded;
    QString reason;
    if (!policy::readFile(file, loaded, reason))
        return failure(out, deviceops::fileFailedText(file, reason));

    // Both output forms come from this one report, so they agree on content and date. The clock is
    // read in UTC, which keeps the local time zone out of the report.
    const policy::Report report = policy::makeReport(loaded, file, QDateTime::currentDateTimeUtc());
    if (out.json)
        out.document(policy::reportJson(report), name(), kExitOk);
    else
        out.raw(policy::reportText(report).toUtf8());
    // Reading the file is enough for exit 0; whether a device could hold the policy is not tested
    // here.
    return kExitOk;
}

} // namespace cli
