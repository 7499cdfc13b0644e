// xrl-device-sim: the peripheral-switching device on a pseudo-terminal, linked
// as COM<n> in the tool's ports directory.

#include "devicesim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace devicesim;
using Clock = std::chrono::steady_clock;

namespace {

// An incomplete request is dropped after the line stayed quiet this long.
constexpr int kLineIdleMs = 200;
// The cable is pulled this long after the last answer, so the tool can still read it.
constexpr int kUnplugDelayMs = 200;

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_resume = 0;

void onSignal(int)
{
    g_stop = 1;
}

void onResume(int)
{
    g_resume = 1;
}

void say(const std::string& text)
{
    std::fprintf(stderr, "xrl-device-sim: %s\n", text.c_str());
}

[[noreturn]] void die(const std::string& text)
{
    say(text);
    std::exit(1);
}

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

void makePath(const std::string& path)
{
    std::string partial;
    for (const std::string& part : split(path, '/')) {
        partial += part;
        if (!partial.empty() && ::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST)
            die("cannot create " + partial + ": " + std::strerror(errno));
        partial += '/';
    }
}

bool loadMemory(const std::string& file, std::array<uint8_t, kFlashSize>& flash)
{
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        if (errno == ENOENT)
            return false;
        die("cannot read " + file + ": " + std::strerror(errno));
    }
    std::array<uint8_t, kFlashSize + 1> buffer{};
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
    std::fclose(in);
    if (got != kFlashSize)
        die(file + " is not a memory file of this simulator (" + std::to_string(got) +
            " bytes, expected 512)");
    std::memcpy(flash.data(), buffer.data(), kFlashSize);
    return true;
}

void saveMemory(const std::string& file, const std::array<uint8_t, kFlashSize>& flash)
{
    // Written beside and renamed, so a reader never sees half a block.
    const std::string temp = file + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    bool ok = out && std::fwrite(flash.data(), 1, flash.size(), out) == flash.size();
    if (out)
        ok = (std::fclose(out) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), file.c_str()) != 0) {
        say("cannot write " + file + ": " + std::strerror(errno));
        std::remove(temp.c_str());
    }
}

// An answer waiting for its time to leave.
struct Pending
{
    Clock::time_point due;
    Bytes bytes;
};

// The COM<n> link in the ports directory, removed again only if it is still ours.
class Link
{
public:
    Link(std::string path, std::string target) : m_path(std::move(path)), m_target(std::move(target)) {}
    ~Link() { remove(); }

    void create()
    {
        struct stat st
        {
        };
        if (::lstat(m_path.c_str(), &st) == 0) {
            struct stat target
            {
            };
            if (!S_ISLNK(st.st_mode))
                die(m_path + " exists and is not a link; remove it or choose another --port");
            char* resolved = ::realpath(m_path.c_str(), nullptr);
            // A killed simulator's pseudo-terminal number may have come back as ours.
            const bool ours = resolved && m_target == resolved;
            std::free(resolved);
            if (!ours && ::stat(m_path.c_str(), &target) == 0 && S_ISCHR(target.st_mode))
                die(m_path + " already leads to a present device; choose another --port");
            ::unlink(m_path.c_str()); // a link left by a simulator that was killed
        }
        const std::string temp = m_path + ".new";
        ::unlink(temp.c_str());
        if (::symlink(m_target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), m_path.c_str()) != 0)
            die("cannot create the link " + m_path + ": " + std::strerror(errno));
        m_created = true;
    }

    void remove()
    {
        if (!m_created)
            return;
        m_created = false;
        char target[4096];
        const ssize_t size = ::readlink(m_path.c_str(), target, sizeof target - 1);
        // Leave a link someone else has put there meanwhile.
        if (size > 0 && std::string(target, size_t(size)) == m_target)
            ::unlink(m_path.c_str());
    }

private:
    std::string m_path;
    std::string m_target;
    bool m_created = false;
};

} // namespace

int main(int argc, char** argv)
{
    int port = 5;
    std::string portsDir;
    int channels = 4;
    std::string memoryFile;
    Peripheral peripheral;
    std::vector<std::array<uint8_t, 3>> interfaces;
    bool verbose = false;
    Fault faults[size_t(Command::Count)]{};
    int faultTimes = -1;
    int faultSkip = 0;
    long unplugAfter = -1;
    bool holdLine = false;
    std::vector<StepFault> stepFaults;
    std::vector<int> pauses;
    std::string pauseNote;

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
            return 0;
        default:
            std::fputs("Try 'xrl-device-sim --help'.\n", stderr);
            return 2;
        }
    }
    if (optind < argc)
        die(std::string("unexpected argument: ") + argv[optind]);
    if (!interfaces.empty())
        peripheral.interfaces = interfaces;
    if (portsDir.empty())
        portsDir = defaultPortsDir();

    Device device(channels, peripheral);
    device.verbose = verbose;
    device.report = say;
    for (int i = 0; i < int(Command::Count); ++i)
        device.setFault(Command(i), faults[i]);
    device.setFaultTimes(faultTimes);
    device.setFaultSkip(faultSkip);
    for (const StepFault& fault : stepFaults)
        device.addStepFault(fault);
    if (!memoryFile.empty()) {
        if (!loadMemory(memoryFile, device.flash()))
            saveMemory(memoryFile, device.flash());
        device.flashChanged = [&] { saveMemory(memoryFile, device.flash()); };
    }

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        die(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    const char* slaveName = ::ptsname(master);
    if (!slaveName)
        die(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
    const std::string slavePath = slaveName;
    // Our own descriptor of the slave keeps the line up between the tool's opens.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        die("cannot open " + slavePath + ": " + std::strerror(errno));
    termios raw{};
    if (::tcgetattr(slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    struct sigaction action
    {
    };
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // SIGUSR1 ends a pause; blocked outside one, so that none is lost between
    // the "paused" line and the wait.
    struct sigaction resume
    {
    };
    resume.sa_handler = onResume;
    sigemptyset(&resume.sa_mask);
    ::sigaction(SIGUSR1, &resume, nullptr);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigset_t unblocked;
    ::sigprocmask(SIG_BLOCK, &usr1, &unblocked);
    sigdelset(&unblocked, SIGUSR1);
    if (!pauses.empty()) {
        device.beforeAnswer = [&](int exchange) {
            if (std::find(pauses.begin(), pauses.end(), exchange) == pauses.end())
                return;
            const std::string line = "paused at " + std::to_string(exchange);
            say(line);
            std::fflush(stderr);
            if (!pauseNote.empty()) {
                // A FIFO: the reader is there already (a test opens it before it starts us).
                const int note = ::open(pauseNote.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
                if (note < 0) {
                    say("cannot open " + pauseNote + ": " + std::strerror(errno));
                } else {
                    const std::string text = line + "\n";
                    if (::write(note, text.data(), text.size()) != ssize_t(text.size()))
                        say("cannot write " + pauseNote + ": " + std::strerror(errno));
                    ::close(note);
                }
            }
            g_resume = 0;
            while (!g_resume && !g_stop)
                ::sigsuspend(&unblocked);
            if (g_resume)
                say("resumed at " + std::to_string(exchange));
        };
    }

    makePath(portsDir);
    const std::string name = "COM" + std::to_string(port);
    Link link(portsDir + "/" + name, slavePath);
    link.create();
    std::printf("xrl-device-sim: %s -> %s in %s, %d channels, %s\n", name.c_str(), slavePath.c_str(),
                portsDir.c_str(), channels, peripheral.present ? "peripheral attached" : "no peripheral");
    std::fflush(stdout);

    std::deque<Pending> pending;
    Clock::time_point lastByte = Clock::now();
    bool unplugged = false;
    Clock::time_point lastAnswer = Clock::now();
    while (!g_stop) {
        const auto now = Clock::now();
        int timeoutMs = -1;
        const bool unplugPending = unplugAfter >= 0 && device.exchanges() >= unplugAfter && pending.empty();
        if (unplugPending) {
            const auto due = lastAnswer + std::chrono::milliseconds(kUnplugDelayMs);
            if (now >= due) {
                unplugged = true;
                break;
            }
            timeoutMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count() + 1);
        }
        if (!pending.empty())
            timeoutMs = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - now).count() +
                       1));
        if (unplugPending && !pending.empty())
            timeoutMs = std::min(timeoutMs, kUnplugDelayMs);
        if (device.waitsForIdle()) {
            const auto idleDue = lastByte + std::chrono::milliseconds(kLineIdleMs);
            const int idleMs = int(std::max<long long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(idleDue - now).count() + 1));
            timeoutMs = timeoutMs < 0 ? idleMs : std::min(timeoutMs, idleMs);
        }
        // Held, the line is never read: no byte is taken off it, whatever else ends the wait.
        pollfd fd{master, short(holdLine ? 0 : POLLIN), 0};
        const int ready = ::poll(&fd, 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            die(std::string("poll failed: ") + std::strerror(errno));

        if (ready > 0 && (fd.revents & POLLIN)) {
            uint8_t buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                lastByte = Clock::now();
                for (Answer& answer : device.feed(buffer, size_t(got))) {
                    Clock::time_point due = Clock::now() + std::chrono::milliseconds(answer.delayMs);
                    if (!pending.empty() && pending.back().due > due)
                        due = pending.back().due; // answers leave in request order
                    pending.push_back({due, std::move(answer.bytes)});
                }
            }
        }
        if (device.unplugRequested()) {
            unplugged = true;
            break;
        }
        if (device.waitsForIdle() && Clock::now() - lastByte >= std::chrono::milliseconds(kLineIdleMs))
            device.lineIdle();

        while (!pending.empty() && pending.front().due <= Clock::now()) {
            const Bytes& bytes = pending.front().bytes;
            if (verbose)
                say("tx " + std::to_string(bytes.size()) + " bytes: " + hex(bytes.data(), bytes.size()));
            if (!bytes.empty()) {
                const ssize_t put = ::write(master, bytes.data(), bytes.size());
                if (put != ssize_t(bytes.size()))
                    say("the line took " + std::to_string(put < 0 ? 0 : put) + " of " +
                        std::to_string(bytes.size()) + " answer bytes");
            }
            pending.pop_front();
            lastAnswer = Clock::now();
        }
    }

    link.remove();
    ::close(slave);
    ::close(master);
    if (unplugged)
        say("unplugged after " + std::to_string(device.exchanges()) + " exchanges");
    return 0;
}
