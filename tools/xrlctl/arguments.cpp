/*
 * Sorts a command line into positional arguments, flags and option values in one pass from left to
 * right. The specs decide whether an option is known and whether it takes a value. A failure stops
 * the pass, with the reason in the error and whatever was already sorted left in the result.
 */
#include "arguments.h"

#include "policy/hints.h"

namespace cli {

bool parseArguments(const QStringList& args, const QList<OptionSpec>& specs, Arguments& parsed,
                    QString& error)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        if (optionsEnded || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
            parsed.positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        QString name = arg;
        QString value;
        bool inlineValue = false;
        const int eq = arg.indexOf(QLatin1Char('='));
        // Only the two-dash form is split, at its first '=': --output=a=b gives the value a=b,
        // while -o=x is looked up whole, as a name.
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : specs) {
            if (s.name == name || (!s.alias.isEmpty() && s.alias == name))
                spec = &s;
        }
        if (!spec) {
            QStringList names;
            for (const OptionSpec& s : specs)
                names << s.name;
            error = policy::withNearestName(QStringLiteral("unknown option %1").arg(name), name, names);
            return false;
        }
        if (!spec->takesValue) {
            if (inlineValue) {
                error = QStringLiteral("%1 takes no value").arg(spec->name);
                return false;
            }
            parsed.flags.insert(spec->name);
            continue;
        }
        if (!inlineValue) {
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(spec->name);
                return false;
            }
            value = args.at(++i);
        }
        // Filed under the spec's name, also when the alias was typed, so callers ask by one name.
        parsed.values[spec->name] << value;
    }
    return true;
}

} // namespace cli
