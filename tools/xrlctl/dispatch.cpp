/*
 * Turns a command line into one command object and its exit code. Options accepted ahead of the
 * command are moved behind it, the help and version requests are answered on the spot, and the
 * remaining name is looked up in a list built anew for each lookup. The command found gets the
 * rest of the arguments and the shared output object, and its result becomes the exit code. A name
 * that matches nothing ends as a usage error with the nearest known name offered.
 */
#include "dispatch.h"
#include "options.h"

#include "commands/audit.h"
#include "commands/backups.h"
#include "commands/diff.h"
#include "commands/explain.h"
#include "commands/info.h"
#include "commands/ports.h"
#include "commands/read.h"
#include "commands/show.h"
#include "commands/status.h"
#include "commands/validate.h"
#include "commands/write.h"

#include "xrl_version.h"

#include "platform/manualpage.h"
#include "policy/hints.h"
#include "policy/printable.h"

#include <QCoreApplication>

#include <memory>

namespace cli {

namespace {

// The literal ends in a blank line because the sentence from seeAlso() is appended straight after
// it and should stand as its own paragraph.
const char kMainHelp[] = R"(Usage: xrlctl COMMAND [ARGUMENTS] [OPTIONS]

Reads, checks and writes the USB policy of XRL devices on serial ports.

Commands:
  ports                          list the present COM ports
  info --port P...               channel count and the USB device attached to a device
  read --port P [-o FILE]        the policy a device holds, as a policy file
  write FILE --port P...         write a policy file into devices (backup, read-back)
  diff FILE --port P...          what differs between a policy file and devices
  validate FILE...               check policy files as Open and Process would
  show FILE                      a policy file as a readable report
  explain (FILE | --port P) --device D | --attached | --local
                                 who gets in: each device's verdict per channel
  restore BACKUP --port P...     write a backup (.xrl or .bin) back into devices
  restore --latest --port P      write a port's newest backup back into it
  audit [--port P] [--since D]   the audit trail of writes into devices
  status --port P... [--expect FILE]
                                 one look at each device: channels, what it
                                 holds (its SHA-256), the attached device's verdicts
  backups [--port P]             the backups kept of what devices held, newest first

Every command takes --json (one JSON document on stdout), --help,
-q (--quiet: no line saying how a port or a file went; errors still on
stderr) and -v (--verbose: each exchange with a device on stderr, timed).
A port is COM5, 5 or a device path; --port may repeat or hold a comma list;
--all means every present port. --jobs N (info, write, diff, restore,
status) works on at most N ports at once; by default as many as the
open-file limit leaves room for (8 files a port after 64 for the rest: 120
under a limit of 1024), at least 4 and at most 256. -v says how many on stderr.

  --version                      print xrlctl's version

Exit codes: 0 done, 1 a port or a file failed (or a write was refused),
2 usage error, 3 differs (diff, write --check, status --expect), 4 state
unknown (a half was sent, then the line failed), 130/143 a write stopped by
SIGINT/SIGTERM.

)";

// Where the JSON fields are described: the manual page, or where the system
// has none (Windows) the xrlctl reference the installer puts beside the program.
QByteArray seeAlso()
{
    // An empty result means there is no manual page to point at, which selects the installed
    // reference below.
    const QString page = manualPage(QStringLiteral("xrlctl"));
    if (!page.isEmpty())
        return QStringLiteral("See %1 for the JSON fields.\n").arg(page).toLocal8Bit();
    // applicationDirPath() needs the QCoreApplication object, so it has to exist before run() is
    // asked for the help.
    const QString reference =
        policy::displayPath(QCoreApplication::applicationDirPath() + QStringLiteral("/docs/xrlctl.md"));
    return QStringLiteral("See the xrlctl reference, %1, for the JSON fields.\n").arg(reference).toLocal8Bit();
}

// The command called `name`, or none.
// The command of that name; with `names`, none: every command's name into it.
std::unique_ptr<Command> makeCommand(const QString& name, QStringList* names = nullptr)
{
    // The order here is the order in which the names are collected. A new command has to be added
    // to this array, or it can neither be run nor be suggested for a mistyped name.
    std::unique_ptr<Command> commands[] = {
        std::make_unique<PortsCommand>(), std::make_unique<InfoCommand>(),
        std::make_unique<ReadCommand>(),  std::make_unique<WriteCommand>(),
        std::make_unique<DiffCommand>(),  std::make_unique<ValidateCommand>(),
        std::make_unique<RestoreCommand>(), std::make_unique<AuditCommand>(),
        std::make_unique<ShowCommand>(), std::make_unique<ExplainCommand>(),
        std::make_unique<StatusCommand>(),
        std::make_unique<BackupsCommand>()};
    // With `names` given the loop never returns early, so the list is complete and the result is
    // null. The explicit move is required: `command` refers to an array element, which a return
    // statement would not move by itself. The commands not chosen are destroyed with the array.
    for (auto& command : commands) {
        if (names)
            *names << command->name();
        else if (command->name() == name)
            return std::move(command);
    }
    return nullptr;
}

} // namespace

int run(const QStringList& arguments)
{
    Output out;
    // Checked first, since the code below takes for granted that there is at least one argument to
    // index.
    if (arguments.isEmpty())
        return usageError(out, QString(), QStringLiteral("no command given"));
    // -q and -v may also come before the command: "xrlctl -v info --port 5".
    QStringList leading;
    // Index of the command's name once the loop below has stepped over the leading options.
    int at = 0;
    static const QStringList kLeading = {kQuietOption.alias, kQuietOption.name, kVerboseOption.alias,
                                         kVerboseOption.name};
    // The last argument is never consumed, so `at` stays a valid index. A lone "-v" is therefore
    // taken as the command's name and reported as unknown.
    while (at < arguments.size() - 1 && kLeading.contains(arguments.at(at)))
        leading << arguments.at(at++);
    const QString name = arguments.at(at);
    // The leading options go to the end, where the command parses them like its own: "-v info
    // --port 5" gives the name "info" and the rest "--port 5 -v".
    const QStringList rest = arguments.mid(at + 1) + leading;
    // Only the word in the command's place counts here; "info --help" passes through to the
    // command's own parser.
    if (name == kHelpOption.name || name == kHelpOption.alias || name == QLatin1String("help")) {
        out.raw(QByteArray(kMainHelp) + seeAlso());
        return kExitOk;
    }
    if (name == QLatin1String("--version")) {
        out.line(QStringLiteral("xrlctl %1").arg(QStringLiteral(XRL_VERSION)));
        return kExitOk;
    }
    const std::unique_ptr<Command> command = makeCommand(name);
    if (!command) {
        // No command exists to parse the options, so --json is looked for by hand, before the
        // error is printed, to let the error take the requested form.
        out.json = rest.contains(kJsonOption.name);
        QStringList names;
        // Called for the list alone; the null it returns is of no interest.
        makeCommand(QString(), &names);
        return usageError(
            out, QString(),
            policy::withNearestName(QStringLiteral("unknown command %1").arg(name), name, names));
    }
    return command->execute(rest, out);
}

} // namespace cli
