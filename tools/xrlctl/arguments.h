#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The options and arguments of one command's command line.
namespace cli {

struct OptionSpec
{
    QString name;  // "--port"
    QString alias; // "-o", or empty
    bool takesValue = false;
};

struct Arguments
{
    QStringList positional;
    QHash<QString, QStringList> values;
    QSet<QString> flags;

    bool has(const QString& name) const { return flags.contains(name) || values.contains(name); }
    QStringList all(const QString& name) const { return values.value(name); }
    bool has(const OptionSpec& option) const { return has(option.name); }
    QStringList all(const OptionSpec& option) const { return all(option.name); }
};

// "--name value", "--name=value", "-o value", flags, "--" ends the options and
// "-" is an argument. False with `error` (a usage error) on an unknown option,
// a value given to a flag or an option without its value.
bool parseArguments(const QStringList& args, const QList<OptionSpec>& specs, Arguments& parsed,
                    QString& error);

} // namespace cli
