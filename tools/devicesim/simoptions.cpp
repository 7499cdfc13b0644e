// The simulator's command line: its options and their values, checked.

#include "simoptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

namespace devicesim {

void say(const std::string& text)
{
    std::fprintf(stderr, "xrl-device-sim: %s\n", text.c_str());
}

[[noreturn]] void die(const std::string& text)
{
    say(text);
    std::exit(1);
}

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

namespace {

const char kUsage[] = R"(Usage: xrl-device-sim [options]

Simulates the XRL peripheral-switching device on a pseudo-terminal and links it
as COM<n> in the ports directory, where the XRL Configuration Tool finds it.
The link is removed when the simulator ends (also on Ctrl+C or SIGTERM).

Device:
  --port N              COM port number of the link (default 5)
  --ports-dir DIR       ports directory (default $XRL_PORTS_DIR, else the tool's
                        per-user folder "$XDG_CONFIG_HOME/Norvane/XRL Configuration
                        Tool/ports"); created when missing
  --channels N          number of channels reported by GET_INFO entry 0 (1-15,
                        default 4)
  --memory FILE         keep the 512-byte policy block (flash at 0x08008000) in
                        FILE between runs: raw bytes, offset 0 = address 0x08008000.
                        Loaded at start when FILE exists, written after every
                        PROD_SET_DATA. Without it the block starts erased (0xFF).
  --peripheral DEVICE   the USB device attached to the peripheral port, as
                        CLASS:SUBCLASS:PROTOCOL:VID:PID:BCD[:SERIAL], numbers in
                        hex, SERIAL as text of up to 48 characters (default
                        08:06:50:0781:5567:0100:4C530001230101117433)
  --interface C:S:P     an interface of that device (class, subclass, protocol in
                        hex); repeat for up to 8; default one interface equal to
                        the device's class triple
  --no-peripheral       nothing attached (record marker 0xFF)
  -v, --verbose         hex trace of every request and answer on stderr

Faults (CMD is get-info, get-data or set-data; values decimal or 0x hex):
  --ack CMD=VALUE       answer CMD with the acknowledgement 0x55 VALUE
  --bad-magic CMD[=B]   replace the first answer byte by B (default 0x00)
  --bad-length CMD=N    put N into the payload length field of CMD's data frames
  --short CMD=N         send only the first N bytes of CMD's answers
  --delay CMD=MS        send CMD's answers MS milliseconds late
  --silent CMD          never answer CMD
  --stray CMD           send another request's answer before CMD's (a GET_DATA
                        frame before GET_INFO's, a GET_INFO frame before the
                        others), as a late answer of an earlier exchange would
  --lose-writes         acknowledge PROD_SET_DATA (0x00) but keep the memory as
                        it was, as a worn flash would; a write refused through
                        --ack (0x04, 0x18, 0x19, 0x1A) is never stored either
  --fault-times [CMD=]K apply each fault (or CMD's) to the first K exchanges of its command
                        only (default: every exchange)
  --fault-skip [CMD=]K  let the first K exchanges of each command (or of CMD) pass before
                        its fault applies (default 0)
  --unplug-after N      after N answered requests, remove the link, close the
                        pseudo-terminal and end, as if the device was unplugged
  --hold-line           never take a byte off the line: what the tool sends piles
                        up until the line is full and its writes wait, as with a
                        device whose flow control holds the sender back

By the place of a request in the whole exchange (K counts every complete
request the device takes, from 1, whatever its command; repeat for several):
  --at K:FAULT          apply FAULT to request K only: silent (no answer; a
                        PROD_SET_DATA is still stored), ack=VALUE (the
                        acknowledgement 0x55 VALUE instead of the answer; a
                        refusal of PROD_SET_DATA is not stored), delay=MS (the
                        answer leaves MS milliseconds late) or unplug (request K
                        is neither acted on nor answered: the link is removed,
                        the pseudo-terminal closed and the simulator ends)
  --pause-at K          when request K is complete, before acting on it or
                        answering it, write the line "paused at K" to stderr
                        (and to the --pause-note file) and wait for SIGUSR1;
                        then go on. A SIGUSR1 that came earlier ends the wait
                        at once
  --pause-note FILE     also write each "paused at K" line to FILE (a FIFO a
                        test reads, or a file; opened when the pause begins)

Memory map: 0x08008000 policy block (512 bytes, read and written), 0x2000AA00
attached-device record (64 bytes), 0x2000AA40 interface table (32 bytes).
Malformed requests are rejected (acknowledgement 0x01 unknown command, 0x04 bad
length, 0x03 unmapped address) and reported on stderr.
  -h, --help            show this text
)";

unsigned long parseNumber(const std::string& text, const char* what, int base = 0)
{
    if (text.empty())
        die(std::string("missing value for ") + what);
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), &end, base);
    if (errno != 0 || *end != '\0' || text[0] == '-')
        die(std::string("invalid value for ") + what + ": " + text);
    return value;
}

// Splits "CMD=VALUE" into its command and value text.
Command parseCommandOption(const std::string& text, std::string& value, bool valueRequired,
                           const char* option)
{
    const size_t eq = text.find('=');
    const std::string name = text.substr(0, eq);
    value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    Command command;
    if (!parseCommandName(name, command))
        die(std::string(option) + ": unknown command \"" + name + "\" (get-info, get-data or set-data)");
    if (valueRequired && eq == std::string::npos)
        die(std::string(option) + " needs CMD=VALUE");
    return command;
}

std::array<uint8_t, 3> parseTriple(const std::string& text)
{
    const auto parts = split(text, ':');
    if (parts.size() != 3)
        die("--interface needs CLASS:SUBCLASS:PROTOCOL, got " + text);
    std::array<uint8_t, 3> triple{};
    for (size_t i = 0; i < 3; ++i) {
        const unsigned long v = parseNumber(parts[i], "--interface", 16);
        if (v > 0xFF)
            die("--interface: value out of range: " + parts[i]);
        triple[i] = uint8_t(v);
    }
    return triple;
}

void parsePeripheral(const std::string& text, Peripheral& peripheral)
{
    const auto parts = split(text, ':');
    if (parts.size() < 6)
        die("--peripheral needs CLASS:SUBCLASS:PROTOCOL:VID:PID:BCD[:SERIAL], got " + text);
    const unsigned long limits[6] = {0xFF, 0xFF, 0xFF, 0xFFFF, 0xFFFF, 0xFFFF};
    unsigned long v[6];
    for (int i = 0; i < 6; ++i) {
        v[i] = parseNumber(parts[size_t(i)], "--peripheral", 16);
        if (v[i] > limits[i])
            die("--peripheral: value out of range: " + parts[size_t(i)]);
    }
    peripheral.present = true;
    peripheral.usbClass = uint8_t(v[0]);
    peripheral.usbSubclass = uint8_t(v[1]);
    peripheral.usbProtocol = uint8_t(v[2]);
    peripheral.vendorId = uint16_t(v[3]);
    peripheral.productId = uint16_t(v[4]);
    peripheral.bcd = uint16_t(v[5]);
    peripheral.serial.clear();
    for (size_t i = 6; i < parts.size(); ++i)
        peripheral.serial += (i > 6 ? ":" : "") + parts[i];
    if (peripheral.serial.size() > 48)
        die("--peripheral: the serial number holds at most 48 characters");
    peripheral.interfaces = {{peripheral.usbClass, peripheral.usbSubclass, peripheral.usbProtocol}};
}

std::string defaultPortsDir()
{
    if (const char* dir = std::getenv("XRL_PORTS_DIR"); dir && *dir)
        return dir;
    std::string config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        config = std::string(home) + "/.config";
    else
        die("no ports directory: set --ports-dir, XRL_PORTS_DIR or HOME");
    return config + "/Norvane/XRL Configuration Tool/ports";
}

} // namespace

bool parseOptions(int argc, char** argv, SimOptions& parsed, int& exitCode)
{
    int& port = parsed.port;
    std::string& portsDir = parsed.portsDir;
    int& channels = parsed.channels;
    std::string& memoryFile = parsed.memoryFile;
    Peripheral& peripheral = parsed.peripheral;
    bool& verbose = parsed.verbose;
    Fault* faults = parsed.faults;
    int& faultTimes = parsed.faultTimes;
    int& faultSkip = parsed.faultSkip;
    long& unplugAfter = parsed.unplugAfter;
    bool& holdLine = parsed.holdLine;
    std::vector<StepFault>& stepFaults = parsed.stepFaults;
    std::vector<int>& pauses = parsed.pauses;
    std::string& pauseNote = parsed.pauseNote;
    std::vector<std::array<uint8_t, 3>> interfaces;

    enum
    {
        OptPort = 1000,
        OptPortsDir,
        OptChannels,
        OptMemory,
        OptPeripheral,
        OptInterface,
        OptNoPeripheral,
        OptAck,
        OptBadMagic,
        OptBadLength,
        OptShort,
        OptDelay,
        OptSilent,
        OptFaultTimes,
        OptFaultSkip,
        OptUnplugAfter,
        OptLoseWrites,
        OptStray,
        OptHoldLine,
        OptAt,
        OptPauseAt,
        OptPauseNote
    };
    static const option options[] = {
        {"port", required_argument, nullptr, OptPort},
        {"ports-dir", required_argument, nullptr, OptPortsDir},
        {"channels", required_argument, nullptr, OptChannels},
        {"memory", required_argument, nullptr, OptMemory},
        {"peripheral", required_argument, nullptr, OptPeripheral},
        {"interface", required_argument, nullptr, OptInterface},
        {"no-peripheral", no_argument, nullptr, OptNoPeripheral},
        {"verbose", no_argument, nullptr, 'v'},
        {"ack", required_argument, nullptr, OptAck},
        {"bad-magic", required_argument, nullptr, OptBadMagic},
        {"bad-length", required_argument, nullptr, OptBadLength},
        {"short", required_argument, nullptr, OptShort},
        {"delay", required_argument, nullptr, OptDelay},
        {"silent", required_argument, nullptr, OptSilent},
        {"fault-times", required_argument, nullptr, OptFaultTimes},
        {"fault-skip", required_argument, nullptr, OptFaultSkip},
        {"unplug-after", required_argument, nullptr, OptUnplugAfter},
        {"lose-writes", no_argument, nullptr, OptLoseWrites},
        {"stray", required_argument, nullptr, OptStray},
        {"hold-line", no_argument, nullptr, OptHoldLine},
        {"at", required_argument, nullptr, OptAt},
        {"pause-at", required_argument, nullptr, OptPauseAt},
        {"pause-note", required_argument, nullptr, OptPauseNote},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };

    int opt;
    std::string value;
    while ((opt = getopt_long(argc, argv, "vh", options, nullptr)) != -1) {
        const std::string arg = optarg ? optarg : "";
        switch (opt) {
        case OptPort: {
            const unsigned long n = parseNumber(arg, "--port");
            if (n < 1 || n > 999999999)
                die("--port must be 1 or more");
            port = int(n);
            break;
        }
        case OptPortsDir:
            portsDir = arg;
            break;
        case OptChannels: {
            const unsigned long n = parseNumber(arg, "--channels");
            if (n < 1 || n > 15)
                die("--channels must be between 1 and 15 (it is sent in four bits)");
            channels = int(n);
            break;
        }
        case OptMemory:
            memoryFile = arg;
            break;
        case OptPeripheral:
            parsePeripheral(arg, peripheral);
            break;
        case OptInterface:
            if (interfaces.size() == 8)
                die("at most 8 interfaces");
            interfaces.push_back(parseTriple(arg));
            break;
        case OptNoPeripheral:
            peripheral.present = false;
            break;
        case 'v':
            verbose = true;
            break;
        case OptAck: {
            Fault& f = faults[size_t(parseCommandOption(arg, value, true, "--ack"))];
            const unsigned long n = parseNumber(value, "--ack");
            if (n > 0xFF)
                die("--ack: the value is one byte");
            f.ack = true;
            f.ackValue = uint8_t(n);
            break;
        }
        case OptBadMagic: {
            Fault& f = faults[size_t(parseCommandOption(arg, value, false, "--bad-magic"))];
            const unsigned long n = value.empty() ? 0 : parseNumber(value, "--bad-magic");
            if (n > 0xFF)
                die("--bad-magic: the value is one byte");
            f.badMagic = true;
            f.magicValue = uint8_t(n);
            break;
        }
        case OptBadLength: {
            Fault& f = faults[size_t(parseCommandOption(arg, value, true, "--bad-length"))];
            const unsigned long n = parseNumber(value, "--bad-length");
            if (n > 0xFFFF)
                die("--bad-length: the field has 16 bits");
            f.badLength = true;
            f.lengthValue = uint16_t(n);
            break;
        }
        case OptShort: {
            Fault& f = faults[size_t(parseCommandOption(arg, value, true, "--short"))];
            f.shortBytes = int(std::min(parseNumber(value, "--short"), 4096UL));
            break;
        }
        case OptDelay: {
            Fault& f = faults[size_t(parseCommandOption(arg, value, true, "--delay"))];
            f.delayMs = int(std::min(parseNumber(value, "--delay"), 3600000UL));
            break;
        }
        case OptSilent:
            faults[size_t(parseCommandOption(arg, value, false, "--silent"))].silent = true;
            break;
        case OptStray:
            faults[size_t(parseCommandOption(arg, value, false, "--stray"))].stray = true;
            break;
        case OptLoseWrites:
            faults[size_t(Command::SetData)].loseWrite = true;
            break;
        case OptFaultTimes:
            if (std::string(arg).find('=') != std::string::npos) {
                Fault& f = faults[size_t(parseCommandOption(arg, value, true, "--fault-times"))];
                f.times = int(std::min(parseNumber(value, "--fault-times"), 1000000000UL));
            } else {
                faultTimes = int(std::min(parseNumber(arg, "--fault-times"), 1000000000UL));
            }
            break;
        case OptFaultSkip:
            if (std::string(arg).find('=') != std::string::npos) {
                Fault& f = faults[size_t(parseCommandOption(arg, value, true, "--fault-skip"))];
                f.skip = int(std::min(parseNumber(value, "--fault-skip"), 1000000000UL));
            } else {
                faultSkip = int(std::min(parseNumber(arg, "--fault-skip"), 1000000000UL));
            }
            break;
        case OptUnplugAfter:
            unplugAfter = long(std::min(parseNumber(arg, "--unplug-after"), 1000000000UL));
            break;
        case OptHoldLine:
            holdLine = true;
            break;
        case OptAt: {
            const size_t colon = arg.find(':');
            if (colon == std::string::npos)
                die("--at needs K:FAULT (silent, ack=VALUE, delay=MS or unplug), got " + arg);
            StepFault fault;
            const unsigned long k = parseNumber(arg.substr(0, colon), "--at");
            if (k < 1 || k > 1000000000UL)
                die("--at: K counts requests from 1");
            fault.exchange = int(k);
            const std::string what = arg.substr(colon + 1);
            const size_t eq = what.find('=');
            const std::string kind = what.substr(0, eq);
            const std::string number = eq == std::string::npos ? std::string() : what.substr(eq + 1);
            if (kind == "silent" && eq == std::string::npos) {
                fault.kind = StepFault::Kind::Silent;
            } else if (kind == "unplug" && eq == std::string::npos) {
                fault.kind = StepFault::Kind::Unplug;
            } else if (kind == "ack") {
                fault.kind = StepFault::Kind::Ack;
                const unsigned long n = parseNumber(number, "--at ack");
                if (n > 0xFF)
                    die("--at ack: the value is one byte");
                fault.value = int(n);
            } else if (kind == "delay") {
                fault.kind = StepFault::Kind::Delay;
                fault.value = int(std::min(parseNumber(number, "--at delay"), 3600000UL));
            } else {
                die("--at: unknown fault \"" + what + "\" (silent, ack=VALUE, delay=MS or unplug)");
            }
            stepFaults.push_back(fault);
            break;
        }
        case OptPauseAt: {
            const unsigned long k = parseNumber(arg, "--pause-at");
            if (k < 1 || k > 1000000000UL)
                die("--pause-at: K counts requests from 1");
            pauses.push_back(int(k));
            break;
        }
        case OptPauseNote:
            pauseNote = arg;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return false;
        default:
            std::fputs("Try 'xrl-device-sim --help'.\n", stderr);
            exitCode = 2;
            return false;
        }
    }
    if (optind < argc)
        die(std::string("unexpected argument: ") + argv[optind]);
    if (!interfaces.empty())
        peripheral.interfaces = interfaces;
    if (portsDir.empty())
        portsDir = defaultPortsDir();
    return true;
}

} // namespace devicesim
