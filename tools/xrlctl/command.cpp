/*
 * Runs one command from its raw arguments: execute() parses them against the command's own options
 * and the common ones, answers help without calling run(), and sets the output's modes before
 * run() is called. The two helpers after it word refusals for the commands.
 */
#include "command.h"

#include "options.h"
#include "portargs.h"

#include "device/comhandler256.h"
#include "policy/policy.h"

namespace cli {

int Command::execute(const QStringList& argv, Output& out)
{
    // Looked up before the parse, so that the JSON mode is already set when a parse error is
    // reported.
    out.json = argv.contains(kJsonOption.name);
    const QList<OptionSpec> common = {kJsonOption, kHelpOption, kQuietOption, kVerboseOption};
    Arguments args;
    QString error;
    if (!parseArguments(argv, options() + common, args, error))
        return usageError(out, error);
    if (args.has(kHelpOption)) {
        out.raw(QByteArray(help()));
        return kExitOk;
    }
    const bool verbose = args.has(kVerboseOption);
    out.quiet = args.has(kQuietOption);
    if (verbose && out.quiet)
        return usageError(out, QStringLiteral("-q and -v exclude each other"));
    if (!verbose)
        return run(args, out);
    // Each exchange with a device, as it ends, on the thread of its port.
    COMHandler256::setTrace([](int port, const QString& line) {
        Output::errorFromAnyThread(QStringLiteral("%1: %2").arg(portargs::portName(port), line));
    });
    const int exitCode = run(args, out);
    // The trace is set on the class, not on one handler, so it is taken off again once run() is
    // back.
    COMHandler256::setTrace({});
    return exitCode;
}

QString Command::noPositional(const Arguments& args)
{
    return args.positional.isEmpty() ? QString()
                                     : QStringLiteral("unexpected argument %1").arg(args.positional.first());
}

QString withAllowEmptyHint(const QString& refusal)
{
    const QString empty = policy::emptyPolicyText();
    if (!refusal.contains(empty))
        return refusal;
    QString said = refusal;
    return said.replace(empty,
                        empty + QStringLiteral(" To write a policy with no rule on purpose (it clears the "
                                               "device's policy), add --allow-empty."));
}

} // namespace cli
