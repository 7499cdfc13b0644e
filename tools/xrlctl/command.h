#pragma once

#include "arguments.h"
#include "output.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace cli {

// One command of xrlctl: its name, its options and its help, and what it does.
// execute() is what every command shares: it parses the command line (with
// --json and --help, which every command takes), answers --help, sets the
// output's JSON mode, and calls run() with the parsed arguments.
class Command
{
public:
    virtual ~Command() = default;

    virtual QString name() const = 0;
    // The command's own options; --json and --help are added by execute().
    virtual QList<OptionSpec> options() const = 0;
    virtual const char* help() const = 0;
    virtual int run(const Arguments& args, Output& out) = 0;

    // `argv`: the arguments after the command's name. Returns the exit code.
    int execute(const QStringList& argv, Output& out);

protected:
    int usageError(Output& out, const QString& text) const { return cli::usageError(out, name(), text); }
    int failure(Output& out, const QString& text) const { return cli::failure(out, name(), text); }
    // "unexpected argument X" when there is a positional argument, else empty.
    static QString noPositional(const Arguments& args);
};

// The refusal of a policy with no rule, said with how to write one on
// purpose; any other refusal is returned as it is.
QString withAllowEmptyHint(const QString& refusal);

} // namespace cli
