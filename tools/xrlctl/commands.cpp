/*
 * Carries out the subcommands of xrlctl, from the raw arguments to the exit code. run() picks a
 * handler by the first argument; the handler lets prepare() parse the rest and answer help, checks
 * its positional arguments and resolves its ports or files before it does its work. Work on
 * devices goes through runOnPorts(), which gives back one list of results that the handler turns
 * into text lines or a single JSON document. The handlers share one Output, whose JSON mode has to
 * be set before an error is reported, since the error helpers look at it.
 */
#include "commands.h"

#include "xrl_version.h"

#include "device/auditlog.h"
#include "device/backup.h"
#include "platform/comportnamespace.h"
#include "device/deviceops.h"
#include "fleet.h"
#include "policy/policy.h"
#include "portargs.h"
#include "platform/serialdeviceenumerator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTextStream>

#include <cstdio>

namespace commands {

namespace {

// ---------------------------------------------------------------------------
// Help texts

const char kMainHelp[] = R"(Usage: xrlctl COMMAND [ARGUMENTS] [OPTIONS]

Reads, checks and writes the USB policy of XRL devices on serial ports.

Commands:
  ports                          list the present COM ports
  info --port P...               channel count and the USB device attached to a device
  read --port P [-o FILE]        the policy a device holds, as a policy file
  write FILE --port P...         write a policy file into devices (backup, read-back)
  diff FILE --port P...          what differs between a policy file and devices
  validate FILE...               check policy files as Open and Process would
  restore BACKUP --port P...     write a backup (.xrl or .bin) back into devices
  audit [--port P] [--since D]   the audit trail of writes into devices

Every command takes --json (one JSON document on stdout) and --help.
A port is COM5, 5 or a device path; --port may repeat or hold a comma list;
--all means every present port.

Exit codes: 0 done, 1 a port or a file failed, 2 usage error,
3 differs (diff, write --check).

See xrlctl(1) for the JSON fields.
)";

// Like the texts after it, this one is handed to prepare() by its command and written out as it
// stands. Nothing is parsed from it: what a command accepts comes from its OptionSpec list, so a
// new option has to be entered in both places.
const char kPortsHelp[] = R"(Usage: xrlctl ports [--json]

Lists the present COM ports: name, device path and description.
)";

const char kInfoHelp[] = R"(Usage: xrlctl info (--port P... | --all) [--json]

Asks each device for its channel count and the USB device attached to its
peripheral port (class, subclass, protocol, vendor and product ID, device
release, serial number; "none" when nothing is attached) and its interfaces.
)";

const char kReadHelp[] = R"(Usage: xrlctl read --port P [-o FILE] [--json]

Reads the policy a device holds and prints it as a policy file (descriptions
empty, as the device keeps none), or writes it into FILE.

  -o, --output FILE   write the policy file here instead of stdout
)";

const char kWriteHelp[] = R"(Usage: xrlctl write FILE (--port P... | --all) [OPTIONS]

Writes the policy file FILE into every device given, all at once. For each:
checks the device's channel count against the policy's, backs up what the
device holds, writes the policy in its two halves and reads it back; it is
written only when the device holds it. One port's failure does not stop
the others. A policy that would no longer admit the USB device plugged into
a switch (it matches a black-list rule, or no white-list rule) is refused
there, unless --force is given.

  --if-changed   read first; write only when the device holds something else
  --check        write nothing; exit 3 when a write would change a device
  --no-backup    do not back up what the device held
  --force        write even when the attached USB device would be locked out
  --json         one JSON document on stdout

Backups: ${XDG_DATA_HOME:-~/.local/share}/xrl-config-tool/backups/COM<n>-<date-time>.xrl and .bin
)";

const char kDiffHelp[] = R"(Usage: xrlctl diff FILE (--port P... | --all) [--json]

Compares the policy file FILE with what each device holds, rule by rule, as
the device sees it (descriptions are not compared). Exit 0 when every device
holds the policy, 3 when one differs.
)";

const char kValidateHelp[] = R"(Usage: xrlctl validate FILE... [--json]

Checks policy files as the window's Open and Process would: a readable,
regular file of at most 1 MiB, a JSON policy with 4 or 8 channels and at most
five rules per list. Exit 0 when all are good, 1 otherwise.
)";

const char kRestoreHelp[] = R"(Usage: xrlctl restore BACKUP (--port P... | --all) [OPTIONS]

Writes a backup back into devices, with the read-back of a write. BACKUP is
the .bin file of a backup (the raw 512 bytes; no channel check, since a raw
image does not say its channel count) or a policy file such as its .xrl.
What the device held before is backed up first.

  --no-backup    do not back up what the device held
  --json         one JSON document on stdout
)";

const char kAuditHelp[] = R"(Usage: xrlctl audit [--port P] [--since DATE] [--json]

Lists the audit trail of writes and restores into devices, by the window and
by xrlctl, oldest first.

  --port P       only entries of these ports (may repeat or hold a comma list)
  --since DATE   only entries from DATE on: 2024-05-31 (local midnight) or
                 2024-05-31T14:00:00 (local time; add Z or +02:00 for others)
)";

// ---------------------------------------------------------------------------
// Command line

struct OptionSpec
{
    // The key under which parseArguments() files the option, whichever spelling was typed; has()
    // and all() have to be asked with this name.
    QString name;  // "--port"
    // A second spelling that is only matched, not stored: "-o f" ends up under "--output".
    QString alias; // "-o", or empty
    // Decides whether the argument after the option belongs to it: "--port 5" uses up two
    // arguments, "--all" one.
    bool takesValue = false;
};

// What parseArguments() found. An option lands in values or in flags depending on its takesValue,
// so has() looks into both and a caller need not know which kind it asks for.
struct Arguments
{
    // In the order of the command line; a lone "-" and whatever follows "--" are in here too.
    QStringList positional;
    // One list for each option given, in the order typed: "--port 5 --port 6" gives two strings
    // under "--port". Commands that allow an option once check the size of its list.
    QHash<QString, QStringList> values;
    // A set, so a flag given twice counts as given once.
    QSet<QString> flags;

    bool has(const QString& name) const { return flags.contains(name) || values.contains(name); }
    // An option that was not given yields an empty list, so callers can test its size or take
    // value(0) without asking has() first.
    QStringList all(const QString& name) const { return values.value(name); }
};

// Walks the arguments once and adds to `parsed`, which should therefore start out empty. On false,
// `error` says why and `parsed` keeps what came before the bad argument, so it should not be used
// then.
bool parseArguments(const QStringList& args, const QList<OptionSpec>& specs, Arguments& parsed,
                    QString& error)
{
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString arg = args.at(i);
        // The ended state is tested first: after one "--", a further "--" or a name such as
        // "-x.xrl" counts as a positional argument. This is how a file whose name begins with a
        // dash can be given.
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
        // Splits at the first '=', so a value may hold more of them: "--output=a=b" gives
        // "--output" and "a=b". A one-dash option is not split; "-o=x" is looked up whole and
        // matches no "-o".
        if (arg.startsWith(QLatin1String("--")) && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        const OptionSpec* spec = nullptr;
        // The loop variable has to stay a reference: spec keeps the address of the list's own
        // element and is used after the loop. The address of a copy would be dangling by then.
        for (const OptionSpec& s : specs) {
            if (s.name == name || (!s.alias.isEmpty() && s.alias == name))
                spec = &s;
        }
        if (!spec) {
            error = QStringLiteral("unknown option %1").arg(name);
            return false;
        }
        if (!spec->takesValue) {
            // "--all=yes" is refused rather than read as "--all", so that "--check=no" cannot be
            // taken for a wish to check.
            if (inlineValue) {
                error = QStringLiteral("%1 takes no value").arg(spec->name);
                return false;
            }
            parsed.flags.insert(spec->name);
            continue;
        }
        if (!inlineValue) {
            // A value after '=' may be empty, as in "--output=", and is then stored as an empty
            // string; only the spaced form can run out of arguments and fail here.
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1 needs a value").arg(spec->name);
                return false;
            }
            // The next argument is taken whatever it looks like, also with a leading dash: "--port
            // --json" makes "--json" the value of --port. Advancing i keeps it from being read
            // again as an option.
            value = args.at(++i);
        }
        parsed.values[spec->name] << value;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Output

class Output
{
public:
    // Both text streams sit on the C streams of the process, which raw() also writes to directly;
    // the flushes in this class keep the two ways of writing in order.
    Output() : m_out(stdout), m_err(stderr)
    {
        // Without a codec set, QTextStream encodes in the locale's. Device descriptions and file
        // names would then come out differently here than in the JSON, which is UTF-8 and passes
        // through raw() unchanged.
        m_out.setCodec("UTF-8");
        m_err.setCodec("UTF-8");
    }

    // Has to be set before the first error is reported, since usageError() and failure() add a
    // JSON document when it is true. line() does not look at it: a handler tests it itself, or
    // text would get mixed into the document.
    bool json = false;

    // Flushed at once, so a port's line comes before its reason on stderr.
    void line(const QString& text)
    {
        m_out << text << '\n';
        m_out.flush();
    }
    void raw(const QByteArray& bytes)
    {
        // The bytes bypass m_out, so what it may still hold has to go out first, or it would
        // appear after them.
        m_out.flush();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
    }
    void error(const QString& text)
    {
        // Errors go to the standard error in JSON mode as well, which leaves the standard output
        // to the document.
        m_err << text << '\n';
        m_err.flush();
    }
    void document(QJsonObject object, const QString& command, int exitCode)
    {
        // The object was passed by value, so the caller's own is not changed. These two keys
        // replace any of the same name. The exit code is only recorded here; the caller has to
        // return the same number for document and process to agree.
        object.insert(QStringLiteral("command"), command);
        object.insert(QStringLiteral("exitCode"), exitCode);
        raw(QJsonDocument(object).toJson(QJsonDocument::Indented));
    }

private:
    QTextStream m_out;
    QTextStream m_err;
};

// Returns the exit code so that a handler can report and leave in one statement. For command
// "write" and the text "no policy file given" it prints "xrlctl: no policy file given" and then
// "Try 'xrlctl write --help'."; run() passes an empty command when it has none to name, and the
// hint then points at the main help.
int usageError(Output& out, const QString& command, const QString& text)
{
    out.error(QStringLiteral("xrlctl: %1").arg(text));
    if (command.isEmpty())
        out.error(QStringLiteral("Try 'xrlctl --help'."));
    else
        out.error(QStringLiteral("Try 'xrlctl %1 --help'.").arg(command));
    // The document comes in addition to the two lines above, so a script that reads only the
    // standard output still learns the reason.
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("error"), text);
        out.document(object, command, kExitUsage);
    }
    return kExitUsage;
}

// A failure that is not a usage error and comes before any port: a file, an
// unknown device path, no port present.
int failure(Output& out, const QString& command, const QString& text)
{
    out.error(text);
    // Same shape as the document of a usage error; the two are told apart by exitCode. It has no
    // "ports" key, since no port was worked on.
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("error"), text);
        out.document(object, command, kExitFailed);
    }
    return kExitFailed;
}

// The ports of --port and --all; `exitCode` is set when there are none to work on.
bool selectPorts(const Arguments& args, Output& out, const QString& command, QList<int>& ports, int& exitCode)
{
    // Runs before any device is opened. On false the error has been reported already and
    // `exitCode` is what the handler must return; on true `exitCode` is left as it was.
    if (args.has(QStringLiteral("--all"))) {
        if (args.has(QStringLiteral("--port"))) {
            exitCode = usageError(out, command, QStringLiteral("--all and --port exclude each other"));
            return false;
        }
        ports = portargs::presentPorts();
        // An empty list would otherwise let the command finish with nothing done and an exit code
        // of success.
        if (ports.isEmpty()) {
            exitCode = failure(out, command, QStringLiteral("No COM port is present"));
            return false;
        }
        return true;
    }
    if (!args.has(QStringLiteral("--port"))) {
        exitCode = usageError(out, command, QStringLiteral("no port given: use --port P or --all"));
        return false;
    }
    QString error;
    // A port that cannot be parsed is a usage error, while one that is well written but not found
    // is a failure. The two give different exit codes, so a script can tell a typing mistake from
    // an unplugged device.
    switch (portargs::resolveAll(args.all(QStringLiteral("--port")), ports, error)) {
    case portargs::Resolution::Ok:
        return true;
    case portargs::Resolution::BadSyntax:
        exitCode = usageError(out, command, error);
        return false;
    case portargs::Resolution::NotFound:
        break;
    }
    exitCode = failure(out, command, error);
    return false;
}

// The start of each port's entry in the JSON output of the commands that work on devices; they add
// their own keys to it. The port is given both as a name and as a number, so that a script need
// not take the name apart.
QJsonObject portObject(int port)
{
    QJsonObject object;
    object.insert(QStringLiteral("port"), portargs::portName(port));
    object.insert(QStringLiteral("number"), port);
    return object;
}

// Lower-case hexadecimal, padded with zeros to at least `digits`: hex(8, 2) is "08" and hex(0x46d,
// 4) is "046d". A larger value is not cut: hex(0x1234, 2) gives four digits.
QString hex(unsigned value, int digits)
{
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0'));
}

// Class 8, subclass 6, protocol 0x50 becomes "08:06:50".
QString tripleText(const UsbClassTriple& t)
{
    return QStringLiteral("%1:%2:%3").arg(hex(t.usbClass, 2), hex(t.usbSubclass, 2), hex(t.usbProtocol, 2));
}

// The values are strings of two hexadecimal digits, not JSON numbers, so they read the same as in
// the text output. cmdInfo() uses this for the device as a whole and for its interfaces.
QJsonObject tripleObject(const UsbClassTriple& t)
{
    QJsonObject object;
    object.insert(QStringLiteral("class"), hex(t.usbClass, 2));
    object.insert(QStringLiteral("subclass"), hex(t.usbSubclass, 2));
    object.insert(QStringLiteral("protocol"), hex(t.usbProtocol, 2));
    return object;
}

// The spelling of --json is repeated as a literal in prepare() and run(), which look for it
// without the parser; an alias added here would not be found there.
const QList<OptionSpec> kCommonOptions = {{QStringLiteral("--json"), {}, false},
                                          {QStringLiteral("--help"), QStringLiteral("-h"), false}};

// Takes the list by value and returns a new one, so a command's own specs do not change.
QList<OptionSpec> withCommon(QList<OptionSpec> specs)
{
    return specs + kCommonOptions;
}

// Shared by the commands that work on ports. read and audit list only --port among their options,
// so "--all" is an unknown option to them and selectPorts() does not see it.
const OptionSpec kPortOption{QStringLiteral("--port"), {}, true};
const OptionSpec kAllOption{QStringLiteral("--all"), {}, false};

// Parses, answers --help, sets out.json. False with `exitCode` set when the command ends here.
bool prepare(const QStringList& argv, const QList<OptionSpec>& specs, const char* help,
             const QString& command, Output& out, Arguments& args, int& exitCode)
{
    // Searched for in the raw arguments, because parsing can fail before it gets as far as --json.
    // In "info --bad --json" the error is about the first argument, and it should still come as
    // JSON.
    out.json = argv.contains(QStringLiteral("--json"));
    QString error;
    if (!parseArguments(argv, withCommon(specs), args, error)) {
        exitCode = usageError(out, command, error);
        return false;
    }
    // Answered after a successful parse but before the handler checks anything else: "write
    // --help" works without a file or a port, while "write --bad --help" is a usage error.
    if (args.has(QStringLiteral("--help"))) {
        out.raw(QByteArray(help));
        exitCode = kExitOk;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// ports

int cmdPorts(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("ports");
    Arguments args;
    int exitCode = kExitOk;
    if (!prepare(argv, {}, kPortsHelp, command, out, args, exitCode))
        return exitCode;
    if (!args.positional.isEmpty())
        return usageError(out, command,
                          QStringLiteral("unexpected argument %1").arg(args.positional.first()));

    // This listing decides which ports are shown. The enumeration further down only contributes
    // descriptions, so a port it does not know still gets its line.
    QList<ComPortName> names;
    if (!ComPortNamespace::list(names))
        return failure(
            out, command,
            QStringLiteral("The ports folder %1 cannot be read").arg(ComPortNamespace::portsDirectory()));
    QList<quint32> numbers;
    QList<QByteArray> descriptions;
    enumerateComPorts(numbers, descriptions);
    // The two lists run side by side, entry i of one belonging to entry i of the other, and are
    // joined to the names by port number. The loop stops at the shorter list, so a difference in
    // length cannot read past an end.
    QHash<quint32, QString> descriptionOf;
    for (int i = 0; i < numbers.size() && i < descriptions.size(); ++i)
        descriptionOf.insert(numbers.at(i), QString::fromUtf8(descriptions.at(i)));

    QJsonArray list;
    for (const ComPortName& name : qAsConst(names)) {
        // A port without a description gives an empty string here, and its text line then ends in
        // "()".
        const QString description = descriptionOf.value(name.number);
        QJsonObject object;
        object.insert(QStringLiteral("port"), name.name);
        // An unsigned 32-bit number has no constructor of its own in QJsonValue and would be
        // ambiguous; qint64 holds its whole range.
        object.insert(QStringLiteral("number"), qint64(name.number));
        object.insert(QStringLiteral("device"), name.devicePath);
        object.insert(QStringLiteral("entry"), name.entryPath);
        object.insert(QStringLiteral("description"), description);
        list.append(object);
        if (!out.json)
            out.line(QStringLiteral("%1 %2 (%3)").arg(name.name, name.devicePath, description));
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("ports"), list);
        out.document(object, command, kExitOk);
    }
    return kExitOk;
}

// ---------------------------------------------------------------------------
// info

int cmdInfo(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("info");
    Arguments args;
    int exitCode = kExitOk;
    if (!prepare(argv, {kPortOption, kAllOption}, kInfoHelp, command, out, args, exitCode))
        return exitCode;
    if (!args.positional.isEmpty())
        return usageError(out, command,
                          QStringLiteral("unexpected argument %1").arg(args.positional.first()));
    QList<int> ports;
    if (!selectPorts(args, out, command, ports, exitCode))
        return exitCode;

    // The results carry their port number, so the loop below needs nothing but the list. A failed
    // port sets the exit code and the loop goes on, so the other ports are still reported.
    const auto results = runOnPorts<deviceops::InfoResult>(ports, deviceops::readInfo);
    QJsonArray list;
    for (const deviceops::InfoResult& r : results) {
        QJsonObject object = portObject(r.port);
        object.insert(QStringLiteral("ok"), r.ok);
        object.insert(QStringLiteral("error"), r.error);
        object.insert(QStringLiteral("channelCount"), r.channelCount);
        // Both stay empty when the port failed; further down that becomes null for the peripheral
        // and an empty array for the interfaces.
        QJsonObject peripheral;
        QJsonArray interfaces;
        if (!r.ok) {
            exitCode = kExitFailed;
            if (!out.json)
                out.line(QStringLiteral("%1: failed").arg(portargs::portName(r.port)));
            out.error(QStringLiteral("%1: %2").arg(portargs::portName(r.port), r.error));
        } else {
            const UsbPeripheral& a = r.attached;
            peripheral.insert(QStringLiteral("present"), a.present);
            QString attached = QStringLiteral("none");
            if (a.present) {
                // The assignment replaces the whole object, including the "present" inserted
                // above, which is why it is inserted once more.
                peripheral = tripleObject(a.deviceClass);
                peripheral.insert(QStringLiteral("present"), true);
                peripheral.insert(QStringLiteral("vendorId"), hex(a.vendorId, 4));
                peripheral.insert(QStringLiteral("productId"), hex(a.productId, 4));
                peripheral.insert(QStringLiteral("deviceRelease"), hex(a.deviceBcd, 4));
                peripheral.insert(QStringLiteral("serial"), a.serial);
                // The seven texts are filled in by one arg() call. In a chain of calls, a serial
                // number that holds something like "%7" would be taken for a place marker by the
                // next call.
                attached =
                    QStringLiteral("class %1 subclass %2 protocol %3, vendor ID %4, product ID %5, "
                                   "device release %6, serial %7")
                        .arg(hex(a.deviceClass.usbClass, 2), hex(a.deviceClass.usbSubclass, 2),
                             hex(a.deviceClass.usbProtocol, 2), hex(a.vendorId, 4), hex(a.productId, 4),
                             hex(a.deviceBcd, 4), a.serial.isEmpty() ? QStringLiteral("none") : a.serial);
            }
            // Collected twice in the same pass: as objects for the document and as short texts
            // such as "08:06:50" for the line.
            QStringList triples;
            for (const UsbClassTriple& t : a.interfaces) {
                interfaces.append(tripleObject(t));
                triples << tripleText(t);
            }
            // The attached text and the interfaces go in together, for the same reason as above:
            // the serial number is part of the attached text, and a "%4" in it must not be filled
            // with the interfaces.
            if (!out.json)
                out.line(QStringLiteral("%1: %2 channels; attached: %3; interfaces: %4")
                             .arg(portargs::portName(r.port))
                             .arg(r.channelCount)
                             .arg(attached, triples.isEmpty() ? QStringLiteral("none")
                                                              : triples.join(QStringLiteral(", "))));
        }
        // Null means that the device could not be asked; an object whose "present" is false means
        // that it answered and nothing is attached. A script needs this difference.
        object.insert(QStringLiteral("peripheral"), r.ok ? QJsonValue(peripheral) : QJsonValue());
        object.insert(QStringLiteral("interfaces"), interfaces);
        list.append(object);
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("ports"), list);
        out.document(object, command, exitCode);
    }
    return exitCode;
}

// ---------------------------------------------------------------------------
// read

QString rulesText(const policy::Policy& p)
{
    // For a policy with 8 channels, two white-list rules and one black-list rule: "8 channels, 2
    // white-list and 1 black-list rules".
    return QStringLiteral("%1 channels, %2 white-list and %3 black-list rules")
        .arg(p.channelCount)
        .arg(p.whiteList.size())
        .arg(p.blackList.size());
}

int cmdRead(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("read");
    Arguments args;
    int exitCode = kExitOk;
    const OptionSpec output{QStringLiteral("--output"), QStringLiteral("-o"), true};
    if (!prepare(argv, {kPortOption, output}, kReadHelp, command, out, args, exitCode))
        return exitCode;
    if (!args.positional.isEmpty())
        return usageError(out, command,
                          QStringLiteral("unexpected argument %1").arg(args.positional.first()));
    // The parser gathers repeated options into a list, so a second -o has to be refused here. This
    // comes before the ports are resolved, so no device is read for a command that cannot be
    // carried out.
    if (args.all(QStringLiteral("--output")).size() > 1)
        return usageError(out, command, QStringLiteral("-o may be given once"));
    QList<int> ports;
    if (!selectPorts(args, out, command, ports, exitCode))
        return exitCode;
    // Counts resolved ports, not options: "--port 5,6" is a single option and still two ports.
    if (ports.size() != 1)
        return usageError(out, command, QStringLiteral("read takes one port"));
    // Empty when -o was not given. From here on an empty path means that the policy goes to the
    // standard output.
    const QString path = args.all(QStringLiteral("--output")).value(0);

    // Taking the first result relies on the check above that exactly one port was selected.
    const deviceops::ReadResult r = runOnPorts<deviceops::ReadResult>(ports, deviceops::readPolicy).first();
    QString error = r.error;
    // Kept apart from r.ok, which speaks of the device alone. When the device was read but the
    // file could not be written, ok turns false while r.ok stays true.
    bool ok = r.ok;
    if (ok && !path.isEmpty()) {
        QString reason;
        if (!policy::writeFile(path, r.policy, reason)) {
            ok = false;
            // The text is looked up in the translations under this context. Changing the context
            // or the English text loses its translation, and the English text is then shown as it
            // stands.
            error =
                QCoreApplication::translate("MainWindowXRLConfigTool", "Couldn't save File %1").arg(path) +
                QStringLiteral(": ") + reason;
        }
    }
    if (!ok)
        exitCode = kExitFailed;
    if (out.json) {
        QJsonObject object = portObject(r.port);
        object.insert(QStringLiteral("ok"), ok);
        object.insert(QStringLiteral("error"), error);
        object.insert(QStringLiteral("channelCount"), r.channelCount);
        object.insert(QStringLiteral("output"), path.isEmpty() ? QJsonValue() : QJsonValue(path));
        // Depends on r.ok and not on ok: after a failed save the document still holds the policy
        // and its hash, so what was read is not lost. The policy passes through its file form and
        // is parsed again, which gives the embedded object the same keys as a policy file.
        object.insert(QStringLiteral("policy"),
                      r.ok ? QJsonValue(QJsonDocument::fromJson(policy::toJson(r.policy)).object())
                           : QJsonValue());
        object.insert(QStringLiteral("imageSha256"),
                      r.ok ? QString::fromLatin1(deviceops::sha256Hex(r.image)) : QString());
        QJsonObject document;
        // A list with one entry, so that a script can go through "ports" here as it does for info,
        // write and diff.
        document.insert(QStringLiteral("ports"), QJsonArray{object});
        out.document(document, command, exitCode);
    } else if (!ok) {
        out.line(QStringLiteral("%1: failed").arg(portargs::portName(r.port)));
    } else if (path.isEmpty()) {
        // Nothing but the policy's bytes is printed on this path, so redirecting the standard
        // output yields a policy file.
        out.raw(policy::toJson(r.policy));
    } else {
        out.line(
            QStringLiteral("%1: %2 saved in %3").arg(portargs::portName(r.port), rulesText(r.policy), path));
    }
    // Comes after the branches above so that the "failed" line precedes its reason, and applies in
    // JSON mode too.
    if (!ok)
        out.error(QStringLiteral("%1: %2").arg(portargs::portName(r.port), error));
    return exitCode;
}

// ---------------------------------------------------------------------------
// write and restore

QString statusLine(const deviceops::WriteResult& r, bool restore)
{
    const QString name = portargs::portName(r.port);
    // Every status but Failed returns from within the switch. A failure goes on to the second
    // switch, which tells by the halves written what state the device may be in.
    switch (r.status) {
    case deviceops::WriteStatus::Written: {
        QString text = QStringLiteral("%1: %2 and verified")
                           .arg(name, restore ? QStringLiteral("restored") : QStringLiteral("written"));
        // The backup is named by its policy file here; the JSON output gives the path of the raw
        // image as well.
        if (!r.backup.isEmpty())
            text += QStringLiteral(" (backup %1)").arg(r.backup.policyFile);
        return text;
    }
    case deviceops::WriteStatus::Unchanged:
        return QStringLiteral("%1: unchanged").arg(name);
    case deviceops::WriteStatus::WouldChange:
        return QStringLiteral("%1: would change").arg(name);
    case deviceops::WriteStatus::Refused:
        return QStringLiteral("%1: refused").arg(name);
    case deviceops::WriteStatus::Failed:
        break;
    }
    // The wording matters to whoever has to recover the device: 0 means that no half was written,
    // 1 that the device holds a new first half beside an old second one, and any other count that
    // writing got through but the read-back did not confirm it.
    switch (r.halvesWritten) {
    case 0:
        return QStringLiteral("%1: failed").arg(name);
    case 1:
        return QStringLiteral("%1: failed after the device took the first half").arg(name);
    default:
        return QStringLiteral("%1: failed after the write; not verified").arg(name);
    }
}

// The common part of write and restore. The request is prepared by the caller and is the same for
// each port. `command` is the name in the document and also selects "restored" or "written" in the
// lines; `file` is only reported, not opened.
int runWrite(const QString& command, const QString& file, const QList<int>& ports,
             const deviceops::WriteRequest& request, Output& out)
{
    // The request is captured by reference, which holds because the results are complete when
    // runOnPorts() returns. It is const here, so one port's call cannot alter it for another.
    const auto results = runOnPorts<deviceops::WriteResult>(
        ports, [&request](int port) { return deviceops::writePolicy(port, request); });

    bool failed = false;
    bool differs = false;
    bool changed = false;
    QJsonArray list;
    for (const deviceops::WriteResult& r : results) {
        // Wider than success: a write that failed after its first half has altered the device and
        // counts as changed. With --check, WouldChange counts too, although nothing was written;
        // "status" tells the cases apart.
        const bool portChanged = r.status == deviceops::WriteStatus::Written || r.halvesWritten > 0 ||
                                 r.status == deviceops::WriteStatus::WouldChange;
        changed = changed || portChanged;
        failed = failed || !r.ok();
        differs = differs || r.status == deviceops::WriteStatus::WouldChange;
        if (!out.json)
            out.line(statusLine(r, command == QLatin1String("restore")));
        if (!r.error.isEmpty())
            out.error(QStringLiteral("%1: %2").arg(portargs::portName(r.port), r.error));
        // Reported beside the result and not folded into it: this line does not touch `failed`, so
        // a device that was written is not called failed because its entry in the trail is
        // missing.
        if (!r.auditError.isEmpty())
            out.error(QStringLiteral("%1: the audit entry could not be written: %2")
                          .arg(portargs::portName(r.port), r.auditError));

        QJsonObject object = portObject(r.port);
        object.insert(QStringLiteral("status"), deviceops::statusName(r.status));
        object.insert(QStringLiteral("ok"), r.ok());
        object.insert(QStringLiteral("changed"), portChanged);
        object.insert(QStringLiteral("error"), r.error);
        object.insert(QStringLiteral("channelCount"), r.channelCount);
        object.insert(QStringLiteral("imageSha256"), QString::fromLatin1(r.imageSha256));
        // Null, not an empty string, when there is no hash of the earlier contents.
        object.insert(QStringLiteral("beforeSha256"), r.beforeSha256.isEmpty()
                                                          ? QJsonValue()
                                                          : QJsonValue(QString::fromLatin1(r.beforeSha256)));
        // A default QJsonValue is null and stays so when no backup was made, so a script can test
        // the key without looking into an object.
        QJsonValue backupValue;
        if (!r.backup.isEmpty()) {
            QJsonObject b;
            b.insert(QStringLiteral("policy"), r.backup.policyFile);
            b.insert(QStringLiteral("image"), r.backup.imageFile);
            backupValue = b;
        }
        object.insert(QStringLiteral("backup"), backupValue);
        object.insert(QStringLiteral("auditError"), r.auditError);
        list.append(object);
    }
    // A failure outranks a difference: with one port failed and another that would change, the
    // result is kExitFailed. Only a run in which no port failed can report kExitDiffers.
    const int exitCode = failed ? kExitFailed : differs ? kExitDiffers : kExitOk;
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("file"), file);
        object.insert(QStringLiteral("channelCount"), request.channelCount);
        // restore does not set a mode, so its document shows the one a WriteRequest starts with.
        object.insert(QStringLiteral("mode"),
                      request.mode == deviceops::WriteMode::Check       ? QStringLiteral("check")
                      : request.mode == deviceops::WriteMode::IfChanged ? QStringLiteral("if-changed")
                                                                        : QStringLiteral("write"));
        object.insert(QStringLiteral("changed"), changed);
        object.insert(QStringLiteral("ports"), list);
        out.document(object, command, exitCode);
    }
    return exitCode;
}

int cmdWrite(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("write");
    Arguments args;
    int exitCode = kExitOk;
    const QList<OptionSpec> specs = {kPortOption,
                                     kAllOption,
                                     {QStringLiteral("--if-changed"), {}, false},
                                     {QStringLiteral("--check"), {}, false},
                                     {QStringLiteral("--no-backup"), {}, false},
                                     {QStringLiteral("--force"), {}, false}};
    if (!prepare(argv, specs, kWriteHelp, command, out, args, exitCode))
        return exitCode;
    // Both wrong counts are usage errors and differ only in their text. A file name with a space
    // that was not quoted arrives as two arguments and ends here.
    if (args.positional.size() != 1)
        return usageError(out, command,
                          args.positional.isEmpty() ? QStringLiteral("no policy file given")
                                                    : QStringLiteral("write takes one policy file"));
    QList<int> ports;
    if (!selectPorts(args, out, command, ports, exitCode))
        return exitCode;

    const QString file = args.positional.first();
    policy::Policy loaded;
    QString reason;
    // Read once, before any port is worked on: a file that cannot be read ends the command with
    // the devices untouched, and the ports are written from the same loaded policy.
    if (!policy::readFile(file, loaded, reason))
        return failure(out, command, deviceops::fileFailedText(file, reason));

    deviceops::WriteRequest request;
    request.action = QStringLiteral("write");
    // A refusal does not end the command at this point. It travels in the request beside the image
    // and the channel count, so it comes back as each port's result and not as one failure of the
    // command.
    request.refusal = policy::writeRefusal(loaded);
    request.image = policy::toImage(loaded).image;
    request.channelCount = loaded.channelCount;
    request.backup = !args.has(QStringLiteral("--no-backup"));
    // Together with the policy below this is set for write alone; restore leaves these fields as a
    // new request has them and has no --force option.
    request.guardLockOut = true;
    request.force = args.has(QStringLiteral("--force"));
    request.policy = loaded;
    // --check is tested first, so with both options given nothing is written: the more careful one
    // wins.
    request.mode = args.has(QStringLiteral("--check"))        ? deviceops::WriteMode::Check
                   : args.has(QStringLiteral("--if-changed")) ? deviceops::WriteMode::IfChanged
                                                              : deviceops::WriteMode::Write;
    return runWrite(command, file, ports, request, out);
}

int cmdRestore(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("restore");
    Arguments args;
    int exitCode = kExitOk;
    const QList<OptionSpec> specs = {kPortOption, kAllOption, {QStringLiteral("--no-backup"), {}, false}};
    if (!prepare(argv, specs, kRestoreHelp, command, out, args, exitCode))
        return exitCode;
    if (args.positional.size() != 1)
        return usageError(out, command,
                          args.positional.isEmpty() ? QStringLiteral("no backup given")
                                                    : QStringLiteral("restore takes one backup"));
    QList<int> ports;
    if (!selectPorts(args, out, command, ports, exitCode))
        return exitCode;

    const QString file = args.positional.first();
    deviceops::WriteRequest request;
    request.action = QStringLiteral("restore");
    QString error;
    // Fills three fields of the request in one call: the image, the channel count and the refusal.
    // On false only the error is used, and no device has been touched.
    if (!backup::load(file, request.image, request.channelCount, request.refusal, error))
        return failure(out, command, error);
    request.backup = !args.has(QStringLiteral("--no-backup"));
    return runWrite(command, file, ports, request, out);
}

// ---------------------------------------------------------------------------
// diff

const char* const kFieldNames[] = {"class",      "subclass",       "protocol",     "vendor ID",
                                   "product ID", "device release", "serial number"};
// The same columns in the same order as the names above, one table for scripts and one for people:
// column 3 is "vendorId" here and "vendor ID" there. An entry added to one has to be added to the
// other at the same place.
const char* const kFieldKeys[] = {"class",     "subclass",      "protocol", "vendorId",
                                  "productId", "deviceRelease", "serial"};
// Guards the index into both tables, so it must not exceed the length of either; it has to be
// raised by hand when a column is added.
constexpr int kFieldCount = 7;

// Makes an empty field visible; without it the sentence would read "serial number  in the file"
// with nothing where the value belongs.
QString shown(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("(empty)") : text;
}

QString differenceText(const policy::RuleDifference& d)
{
    // People count from 1: index 0 of the white list is called "white list rule 1". The JSON
    // output keeps the index from 0.
    const QString where = QStringLiteral("%1 list rule %2")
                              .arg(d.whiteList ? QStringLiteral("white") : QStringLiteral("black"))
                              .arg(d.index + 1);
    // A rule that exists on one side only is fully described by its place, so these two return at
    // once. Just a changed rule goes on to name its fields and channels.
    switch (d.kind) {
    case policy::RuleDifference::Kind::Missing:
        return QStringLiteral("%1 is not on the device").arg(where);
    case policy::RuleDifference::Kind::Extra:
        return QStringLiteral("%1 is only on the device").arg(where);
    case policy::RuleDifference::Kind::Changed:
        break;
    }
    QStringList parts;
    for (int column : d.fieldColumns) {
        // A column beyond the table is still named and not dropped: column 7 becomes "field 8".
        const QString name = column >= 0 && column < kFieldCount ? QLatin1String(kFieldNames[column])
                                                                 : QStringLiteral("field %1").arg(column + 1);
        // `first` is the rule from the file and `second` the one from the device; swapping them
        // would turn the sentence around. value() gives an empty text when a rule has fewer fields
        // than the column asks for.
        parts << QStringLiteral("%1 %2 in the file, %3 on the device")
                     .arg(name, shown(d.first.fields.value(column)), shown(d.second.fields.value(column)));
    }
    // Channels grouped by how they differ: "channels 5, 6 on in the file, off on the device".
    QStringList onInFile;
    // The indexes name channels whose state differs, so looking at the file's side is enough: on
    // in the file means off on the device. Index 4 is shown as channel 5.
    QStringList offInFile;
    for (int channel : d.channelIndexes)
        (d.first.channels.value(channel) ? onInFile : offInFile) << QString::number(channel + 1);
    const auto channelText = [](const QStringList& channels, const char* file, const char* device) {
        return QStringLiteral("%1 %2 %3 in the file, %4 on the device")
            .arg(channels.size() == 1 ? QStringLiteral("channel") : QStringLiteral("channels"),
                 channels.join(QStringLiteral(", ")), QLatin1String(file), QLatin1String(device));
    };
    // Either list may be empty and is then left out. With channel 5 on in the file and channel 6
    // off, two parts follow each other: "channel 5 on in the file, off on the device, channel 6
    // off in the file, on on the device".
    if (!onInFile.isEmpty())
        parts << channelText(onInFile, "on", "off");
    if (!offInFile.isEmpty())
        parts << channelText(offInFile, "off", "on");
    return QStringLiteral("%1: %2").arg(where, parts.join(QStringLiteral(", ")));
}

// Null stands for a rule that side does not have, so that it cannot be mistaken for a rule with
// empty fields.
QJsonValue ruleObject(const policy::Rule& rule, bool exists)
{
    if (!exists)
        return QJsonValue();
    QJsonObject object;
    object.insert(QStringLiteral("fields"), QJsonArray::fromStringList(rule.fields));
    // One boolean for each channel, by position. The "channels" of differenceObject() is something
    // else: a list of the numbers of those that differ.
    QJsonArray channels;
    for (bool on : rule.channels)
        channels.append(on);
    object.insert(QStringLiteral("channels"), channels);
    return object;
}

// The script's counterpart of differenceText(). Beware of the two ways of counting: "index" starts
// at 0 while the channel numbers start at 1, so the first rule with its first channel changed has
// index 0 and channels [1].
QJsonObject differenceObject(const policy::RuleDifference& d)
{
    QJsonObject object;
    object.insert(QStringLiteral("list"), d.whiteList ? QStringLiteral("white") : QStringLiteral("black"));
    object.insert(QStringLiteral("index"), d.index);
    object.insert(QStringLiteral("kind"),
                  d.kind == policy::RuleDifference::Kind::Changed   ? QStringLiteral("changed")
                  : d.kind == policy::RuleDifference::Kind::Missing ? QStringLiteral("missing")
                                                                    : QStringLiteral("extra"));
    QJsonArray fields;
    // A column beyond the table is given as its plain number from 0, so column 7 is "7" here and
    // "field 8" in the text.
    for (int column : d.fieldColumns)
        fields.append(column >= 0 && column < kFieldCount ? QString::fromLatin1(kFieldKeys[column])
                                                          : QString::number(column));
    object.insert(QStringLiteral("fields"), fields);
    QJsonArray channels;
    for (int channel : d.channelIndexes)
        channels.append(channel + 1);
    object.insert(QStringLiteral("channels"), channels);
    // An extra rule is only on the device, so its file side is null; a missing one is only in the
    // file, so its device side is null. A changed rule has both.
    object.insert(QStringLiteral("file"), ruleObject(d.first, d.kind != policy::RuleDifference::Kind::Extra));
    object.insert(QStringLiteral("device"),
                  ruleObject(d.second, d.kind != policy::RuleDifference::Kind::Missing));
    return object;
}

int cmdDiff(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("diff");
    Arguments args;
    int exitCode = kExitOk;
    if (!prepare(argv, {kPortOption, kAllOption}, kDiffHelp, command, out, args, exitCode))
        return exitCode;
    if (args.positional.size() != 1)
        return usageError(out, command,
                          args.positional.isEmpty() ? QStringLiteral("no policy file given")
                                                    : QStringLiteral("diff takes one policy file"));
    QList<int> ports;
    if (!selectPorts(args, out, command, ports, exitCode))
        return exitCode;
    const QString file = args.positional.first();
    policy::Policy loaded;
    QString reason;
    if (!policy::readFile(file, loaded, reason))
        return failure(out, command, deviceops::fileFailedText(file, reason));

    // The loaded policy is shared by reference between the calls and stays alive until the results
    // are back.
    const auto results = runOnPorts<deviceops::DiffResult>(
        ports, [&loaded](int port) { return deviceops::diffPolicy(port, loaded); });
    bool failed = false;
    bool differs = false;
    QJsonArray list;
    for (const deviceops::DiffResult& r : results) {
        const QString name = portargs::portName(r.port);
        QJsonObject object = portObject(r.port);
        QJsonArray differences;
        QString status;
        if (!r.ok) {
            failed = true;
            status = QStringLiteral("failed");
            if (!out.json)
                out.line(QStringLiteral("%1: failed").arg(name));
            out.error(QStringLiteral("%1: %2").arg(name, r.error));
        } else if (r.differences.isEmpty() && r.channelCount == loaded.channelCount) {
            status = QStringLiteral("same");
            if (!out.json)
                out.line(QStringLiteral("%1: same").arg(name));
        } else {
            differs = true;
            status = QStringLiteral("differs");
            QStringList texts;
            // Said first, before the rules. In the document this shows only in the two
            // "channelCount" values, the file's and the port's, so a port can have status
            // "differs" with an empty "differences" list.
            if (r.channelCount != loaded.channelCount)
                texts << QStringLiteral("the file is for %1 channels, the device has %2")
                             .arg(loaded.channelCount)
                             .arg(r.channelCount);
            for (const policy::RuleDifference& d : r.differences) {
                texts << differenceText(d);
                differences.append(differenceObject(d));
            }
            // Everything about one port stays on one line, its parts separated by "; ", because
            // commas already occur within a part.
            if (!out.json)
                out.line(QStringLiteral("%1: differs: %2").arg(name, texts.join(QStringLiteral("; "))));
        }
        object.insert(QStringLiteral("status"), status);
        object.insert(QStringLiteral("error"), r.error);
        object.insert(QStringLiteral("channelCount"), r.channelCount);
        object.insert(QStringLiteral("differences"), differences);
        list.append(object);
    }
    // One failed port makes the whole run failed, even if another differs: a comparison that is
    // incomplete must not pass for a finished one.
    exitCode = failed ? kExitFailed : differs ? kExitDiffers : kExitOk;
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("file"), file);
        object.insert(QStringLiteral("channelCount"), loaded.channelCount);
        object.insert(QStringLiteral("ports"), list);
        out.document(object, command, exitCode);
    }
    return exitCode;
}

// ---------------------------------------------------------------------------
// validate

int cmdValidate(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("validate");
    Arguments args;
    int exitCode = kExitOk;
    if (!prepare(argv, {}, kValidateHelp, command, out, args, exitCode))
        return exitCode;
    // The one command that takes several positional arguments. It opens no port, so files can be
    // checked with no device connected.
    if (args.positional.isEmpty())
        return usageError(out, command, QStringLiteral("no policy file given"));

    QJsonArray list;
    for (const QString& file : qAsConst(args.positional)) {
        QJsonObject object;
        object.insert(QStringLiteral("file"), file);
        policy::Policy loaded;
        QString reason;
        QString error;
        // Two stages: the file must open as a policy, and then writeRefusal() must have nothing
        // against writing it. Both leave their reason in `error`, so an empty text after them
        // means a good file.
        bool opened = policy::readFile(file, loaded, reason);
        if (!opened)
            error = deviceops::fileFailedText(file, reason);
        else
            error = policy::writeRefusal(loaded);
        const bool ok = error.isEmpty();
        // Set but not returned, so the remaining files are still checked; a later good file does
        // not set it back.
        if (!ok)
            exitCode = kExitFailed;
        object.insert(QStringLiteral("ok"), ok);
        object.insert(QStringLiteral("error"), error);
        // -1 marks a file that could not be opened. One that opened and was refused still shows
        // its real counts, and a count of 0 means an empty list.
        object.insert(QStringLiteral("channelCount"), opened ? loaded.channelCount : -1);
        object.insert(QStringLiteral("whiteListRules"), opened ? loaded.whiteList.size() : -1);
        object.insert(QStringLiteral("blackListRules"), opened ? loaded.blackList.size() : -1);
        list.append(object);
        if (!out.json) {
            if (ok)
                out.line(QStringLiteral("%1: valid, %2").arg(file, rulesText(loaded)));
            else
                out.line(QStringLiteral("%1: %2").arg(file, opened ? QStringLiteral("refused")
                                                                   : QStringLiteral("failed to open")));
        }
        // The text for a file that did not open was made with the file name, so the name is put in
        // front only of a refusal.
        if (!ok)
            out.error(opened ? QStringLiteral("%1: %2").arg(file, error) : error);
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("files"), list);
        out.document(object, command, exitCode);
    }
    return exitCode;
}

// ---------------------------------------------------------------------------
// audit

bool parseSince(const QString& text, QDateTime& since)
{
    // Ten characters are a date alone, such as "2024-05-31", and mean midnight local time. The
    // length is checked so that a longer text goes to the second parse and its time of day is not
    // dropped.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid() && text.size() == 10) {
        since = QDateTime(date, QTime(0, 0), Qt::LocalTime);
        return true;
    }
    // Without a zone the text is taken as local time; with Z or an offset it is that instant.
    // False when neither form fits, and `since` is then invalid.
    since = QDateTime::fromString(text, Qt::ISODate);
    return since.isValid();
}

// The time is given in UTC whatever zone the machine is in: an entry made at 14:00 local time two
// hours ahead of UTC reads 12:00:00Z. The hashes are given in full, while the text line shortens
// the image's.
QJsonObject entryObject(const audit::Entry& e)
{
    QJsonObject object;
    object.insert(QStringLiteral("time"), e.time.toUTC().toString(Qt::ISODate));
    object.insert(QStringLiteral("user"), e.user);
    object.insert(QStringLiteral("host"), e.host);
    object.insert(QStringLiteral("tool"), e.tool);
    object.insert(QStringLiteral("action"), e.action);
    object.insert(QStringLiteral("port"), portargs::portName(e.port));
    object.insert(QStringLiteral("number"), e.port);
    object.insert(QStringLiteral("channelCount"), e.channelCount);
    object.insert(QStringLiteral("imageSha256"), QString::fromLatin1(e.imageSha256));
    object.insert(QStringLiteral("beforeSha256"), QString::fromLatin1(e.beforeSha256));
    object.insert(QStringLiteral("backupPath"), e.backupPath);
    object.insert(QStringLiteral("outcome"), e.outcome);
    object.insert(QStringLiteral("reason"), e.reason);
    return object;
}

int cmdAudit(const QStringList& argv, Output& out)
{
    const QString command = QStringLiteral("audit");
    Arguments args;
    int exitCode = kExitOk;
    const OptionSpec since{QStringLiteral("--since"), {}, true};
    if (!prepare(argv, {kPortOption, since}, kAuditHelp, command, out, args, exitCode))
        return exitCode;
    if (!args.positional.isEmpty())
        return usageError(out, command,
                          QStringLiteral("unexpected argument %1").arg(args.positional.first()));
    // Empty means no filter, so --port is optional here. selectPorts() is not used for that
    // reason: it would refuse a command line without a port.
    QList<int> ports;
    if (args.has(QStringLiteral("--port"))) {
        QString error;
        const portargs::Resolution resolution =
            portargs::resolveAll(args.all(QStringLiteral("--port")), ports, error);
        if (resolution == portargs::Resolution::BadSyntax)
            return usageError(out, command, error);
        if (resolution == portargs::Resolution::NotFound)
            return failure(out, command, error);
    }
    // A default QDateTime is invalid; if --since is missing it stays so, and the loop below takes
    // that as no lower limit.
    QDateTime from;
    const QStringList sinceValues = args.all(QStringLiteral("--since"));
    if (sinceValues.size() > 1)
        return usageError(out, command, QStringLiteral("--since may be given once"));
    if (!sinceValues.isEmpty() && !parseSince(sinceValues.first(), from))
        return usageError(out, command,
                          QStringLiteral("--since %1 is not a date: give 2024-05-31 or 2024-05-31T14:00:00")
                              .arg(sinceValues.first()));

    QJsonArray list;
    const QList<audit::Entry> entries = audit::readAll();
    for (const audit::Entry& e : entries) {
        // The two filters are joined by "and", and an entry has to pass both. They apply to lines
        // and document alike, since both are made after them.
        if (!ports.isEmpty() && !ports.contains(e.port))
            continue;
        // Compares instants, so a limit in local time and an entry in another zone are ordered
        // rightly. An entry made exactly at the limit is kept.
        if (from.isValid() && e.time < from)
            continue;
        list.append(entryObject(e));
        if (!out.json) {
            QString text = QStringLiteral("%1 %2 %3 %4 %5 %6@%7")
                               .arg(e.time.toUTC().toString(Qt::ISODate), e.tool, e.action,
                                    portargs::portName(e.port), e.outcome, e.user, e.host);
            // The first 12 characters are enough to tell images apart by eye and keep the line
            // short; the whole hash is in the JSON output.
            text += QStringLiteral(" image %1").arg(QString::fromLatin1(e.imageSha256.left(12)));
            if (!e.backupPath.isEmpty())
                text += QStringLiteral(" backup %1").arg(e.backupPath);
            if (!e.reason.isEmpty())
                text += QStringLiteral(": %1").arg(e.reason);
            out.line(text);
        }
    }
    // An empty list is no failure: with no matching entry the command prints an empty "entries"
    // array, or no lines, and returns success.
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("file"), audit::auditFilePath());
        object.insert(QStringLiteral("entries"), list);
        out.document(object, command, kExitOk);
    }
    return kExitOk;
}

} // namespace

// Expects the arguments without the program's name, since the first one is taken as the command.
// The value returned is the exit code for the process.
int run(const QStringList& arguments)
{
    Output out;
    if (arguments.isEmpty())
        return usageError(out, QString(), QStringLiteral("no command given"));
    const QString command = arguments.first();
    const QStringList rest = arguments.mid(1);
    // These words count only in first place; after a command, --help and -h are answered by
    // prepare() with that command's own text.
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        out.raw(QByteArray(kMainHelp));
        return kExitOk;
    }
    if (command == QLatin1String("--version")) {
        out.line(QStringLiteral("xrlctl %1").arg(QStringLiteral(XRL_VERSION)));
        return kExitOk;
    }
    using Command = int (*)(const QStringList&, Output&);
    // A new command needs its entry here and its line in kMainHelp, as the two are not derived
    // from each other. The handlers share one signature so that they fit the table.
    static const QMap<QString, Command> table = {
        {QStringLiteral("ports"), cmdPorts},     {QStringLiteral("info"), cmdInfo},
        {QStringLiteral("read"), cmdRead},       {QStringLiteral("write"), cmdWrite},
        {QStringLiteral("diff"), cmdDiff},       {QStringLiteral("validate"), cmdValidate},
        {QStringLiteral("restore"), cmdRestore}, {QStringLiteral("audit"), cmdAudit}};
    const auto it = table.constFind(command);
    if (it == table.constEnd()) {
        // No handler runs on this path, and so no prepare() that would set the mode; it is set by
        // hand to let an unknown command also be reported as JSON.
        out.json = rest.contains(QStringLiteral("--json"));
        return usageError(out, QString(), QStringLiteral("unknown command %1").arg(command));
    }
    return it.value()(rest, out);
}

} // namespace commands
