#include "command.h"

namespace cli {

int Command::execute(const QStringList& argv, Output& out)
{
    out.json = argv.contains(QStringLiteral("--json"));
    const QList<OptionSpec> common = {{QStringLiteral("--json"), {}, false},
                                      {QStringLiteral("--help"), QStringLiteral("-h"), false}};
    Arguments args;
    QString error;
    if (!parseArguments(argv, options() + common, args, error))
        return usageError(out, error);
    if (args.has(QStringLiteral("--help"))) {
        out.raw(QByteArray(help()));
        return kExitOk;
    }
    return run(args, out);
}

QString Command::noPositional(const Arguments& args)
{
    return args.positional.isEmpty() ? QString()
                                     : QStringLiteral("unexpected argument %1").arg(args.positional.first());
}

} // namespace cli
