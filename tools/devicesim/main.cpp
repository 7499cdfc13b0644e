// xrl-device-sim: the peripheral-switching device on a pseudo-terminal, linked
// as COM<n> in the tool's ports directory.

#include "devicesim.h"
#include "simoptions.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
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

// The handlers do no more than set these flags, since little else may be done in a signal handler.
// The poll loop and the pause loop test them after being interrupted.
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

// Builds the path piece by piece, so for a/b it makes a and then a/b. A name that already exists
// is accepted, which lets later starts reuse the folder.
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

// False means that the file does not exist, and the caller then creates it. Other read errors and
// a wrong size go to die(), so an unrelated file is not overwritten later.
bool loadMemory(const std::string& file, std::array<uint8_t, kFlashSize>& flash)
{
    FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) {
        if (errno == ENOENT)
            return false;
        die("cannot read " + file + ": " + std::strerror(errno));
    }
    // One byte more than a valid file holds: a longer file yields 513 bytes and fails the size
    // test, where a 512-byte buffer would accept its start.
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
    // Buffered bytes may reach the disk as late as fclose(), so its result counts as part of the
    // write. A failure is reported and the simulator goes on with its memory image.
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
    // On the steady clock, so setting the system time neither holds back an answer nor releases it
    // early.
    Clock::time_point due;
    Bytes bytes;
};

// The COM<n> link in the ports directory, removed again only if it is still ours.
class Link
{
public:
    Link(std::string path, std::string target) : m_path(std::move(path)), m_target(std::move(target)) {}
    ~Link() { remove(); }

    // Kept apart from the constructor so that the link appears when run() has the line ready. A
    // regular file or folder under the name is refused, as is a link to another character device
    // that exists; a dangling link is replaced.
    void create()
    {
        struct stat st
        {
        };
        // lstat looks at the link itself, so one whose target is gone is still found here.
        if (::lstat(m_path.c_str(), &st) == 0) {
            struct stat target
            {
            };
            if (!S_ISLNK(st.st_mode))
                die(m_path + " exists and is not a link; remove it or choose another --port");
            // Null for a dangling link, which then does not count as ours and fails the stat
            // below, so it is simply replaced.
            char* resolved = ::realpath(m_path.c_str(), nullptr);
            // A killed simulator's pseudo-terminal number may have come back as ours.
            const bool ours = resolved && m_target == resolved;
            std::free(resolved);
            if (!ours && ::stat(m_path.c_str(), &target) == 0 && S_ISCHR(target.st_mode))
                die(m_path + " already leads to a present device; choose another --port");
            ::unlink(m_path.c_str()); // a link left by a simulator that was killed
        }
        // symlink() refuses an existing name, so a leftover side link is removed first; rename()
        // then puts the finished link in place.
        const std::string temp = m_path + ".new";
        ::unlink(temp.c_str());
        if (::symlink(m_target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), m_path.c_str()) != 0)
            die("cannot create the link " + m_path + ": " + std::strerror(errno));
        m_created = true;
    }

    // Called by run() and again by the destructor; the flag makes the second call do nothing.
    void remove()
    {
        if (!m_created)
            return;
        m_created = false;
        char target[4096];
        // readlink() adds no terminator, so the string is built from the returned size.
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

// The device on its line until a signal or an unplug ends it; the exit code.
int run(const SimOptions& options)
{
    const int port = options.port;
    const std::string& portsDir = options.portsDir;
    const int channels = options.channels;
    const std::string& memoryFile = options.memoryFile;
    const Peripheral& peripheral = options.peripheral;
    const bool verbose = options.verbose;
    const Fault* faults = options.faults;
    const int faultTimes = options.faultTimes;
    const int faultSkip = options.faultSkip;
    const long unplugAfter = options.unplugAfter;
    const bool holdLine = options.holdLine;
    const std::vector<StepFault>& stepFaults = options.stepFaults;
    const std::vector<int>& pauses = options.pauses;
    const std::string& pauseNote = options.pauseNote;

    Device device(channels, peripheral);
    device.verbose = verbose;
    device.report = say;
    // A command without a configured fault gets a default Fault, which takeFault() passes over
    // without counting.
    for (int i = 0; i < int(Command::Count); ++i)
        device.setFault(Command(i), faults[i]);
    device.setFaultTimes(faultTimes);
    device.setFaultSkip(faultSkip);
    for (const StepFault& fault : stepFaults)
        device.addStepFault(fault);
    // A missing file is written at once with the erased image. The callback is set after loading
    // and runs on every stored write, so the file follows the flash; it captures device by
    // reference, which lives until run() returns.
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
    // Copied because ptsname() may return a static buffer that a later call overwrites.
    const std::string slavePath = slaveName;
    // Our own descriptor of the slave keeps the line up between the tool's opens.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0)
        die("cannot open " + slavePath + ": " + std::strerror(errno));
    // Raw mode keeps the terminal layer off the binary frames. Otherwise answers could be echoed
    // back as requests, and a byte of 0x0D, the GET_DATA code, could be turned into 0x0A.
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
    // A write to a pause FIFO whose reader has left then fails with an error that is reported,
    // instead of ending the process.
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
    // This is the mask used during a pause: the one the process started with, minus SIGUSR1, so a
    // resume gets through even if the parent had it blocked.
    sigdelset(&unblocked, SIGUSR1);
    if (!pauses.empty()) {
        // Runs inside feed(), so the whole loop stands still during a pause: answers already
        // queued wait as well.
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
            // Cleared while SIGUSR1 is still blocked. A signal sent since the "paused" line is
            // pending, not yet in the flag, so this cannot erase it; sigsuspend() delivers it.
            g_resume = 0;
            // sigsuspend() returns after any handled signal, hence the loop. A stop signal ends
            // the pause too, but the request is still acted on, and an answer without delay is
            // still written before the main loop ends.
            while (!g_resume && !g_stop)
                ::sigsuspend(&unblocked);
            if (g_resume)
                say("resumed at " + std::to_string(exchange));
        };
    }

    makePath(portsDir);
    const std::string name = "COM" + std::to_string(port);
    Link link(portsDir + "/" + name, slavePath);
    // Done after the terminal, its raw mode and the signal handlers are set up, so whoever sees
    // the name can open a working line.
    link.create();
    std::printf("xrl-device-sim: %s -> %s in %s, %d channels, %s\n", name.c_str(), slavePath.c_str(),
                portsDir.c_str(), channels, peripheral.present ? "peripheral attached" : "no peripheral");
    // Into a pipe, stdout is buffered in full; without the flush a parent waiting for this line
    // would not see it.
    std::fflush(stdout);

    std::deque<Pending> pending;
    Clock::time_point lastByte = Clock::now();
    bool unplugged = false;
    Clock::time_point lastAnswer = Clock::now();
    while (!g_stop) {
        const auto now = Clock::now();
        // Minus one lets poll() wait without limit. The steps below shorten it to the nearest
        // thing due: the unplug, the first queued answer or the end of the quiet time.
        int timeoutMs = -1;
        // Queued answers leave first. With a limit of 0 the device goes 200 ms after the loop is
        // set up, as lastAnswer starts at that moment.
        const bool unplugPending = unplugAfter >= 0 && device.exchanges() >= unplugAfter && pending.empty();
        if (unplugPending) {
            const auto due = lastAnswer + std::chrono::milliseconds(kUnplugDelayMs);
            if (now >= due) {
                unplugged = true;
                break;
            }
            // The cast cuts fractions off, so one millisecond is added: 4.7 ms left becomes 5, not
            // 4, and the loop does not wake early and spin.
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
            // Minus one has to be handled apart, because min() would take it for the shortest
            // wait. With an answer due in 501 ms and quiet due in 201, the wait is 201.
            timeoutMs = timeoutMs < 0 ? idleMs : std::min(timeoutMs, idleMs);
        }
        // Held, the line is never read: no byte is taken off it, whatever else ends the wait.
        pollfd fd{master, short(holdLine ? 0 : POLLIN), 0};
        // A signal makes poll() fail with EINTR, which is let through so that the loop condition
        // can look at g_stop.
        const int ready = ::poll(&fd, 1, timeoutMs);
        if (ready < 0 && errno != EINTR)
            die(std::string("poll failed: ") + std::strerror(errno));

        if (ready > 0 && (fd.revents & POLLIN)) {
            uint8_t buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) {
                lastByte = Clock::now();
                for (Answer& answer : device.feed(buffer, size_t(got))) {
                    // If one answer is delayed by 300 ms and the next has no delay, the second
                    // takes over the first one's time. Comparing with the last entry is enough,
                    // since this keeps the queue sorted.
                    Clock::time_point due = Clock::now() + std::chrono::milliseconds(answer.delayMs);
                    if (!pending.empty() && pending.back().due > due)
                        due = pending.back().due; // answers leave in request order
                    pending.push_back({due, std::move(answer.bytes)});
                }
            }
        }
        // An Unplug step fault leaves at once: answers still queued are dropped, without the grace
        // time that the exchange limit gives.
        if (device.unplugRequested()) {
            unplugged = true;
            break;
        }
        if (device.waitsForIdle() && Clock::now() - lastByte >= std::chrono::milliseconds(kLineIdleMs))
            device.lineIdle();

        // Silent answers pass through here with no bytes. They write nothing but still set
        // lastAnswer, from which the unplug delay is counted.
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            const Bytes& bytes = pending.front().bytes;
            if (verbose)
                say("tx " + std::to_string(bytes.size()) + " bytes: " + hex(bytes.data(), bytes.size()));
            if (!bytes.empty()) {
                // The master does not block, so a full line may take part of the answer or none.
                // The shortfall is reported and the rest is not sent again.
                const ssize_t put = ::write(master, bytes.data(), bytes.size());
                if (put != ssize_t(bytes.size()))
                    say("the line took " + std::to_string(put < 0 ? 0 : put) + " of " +
                        std::to_string(bytes.size()) + " answer bytes");
            }
            pending.pop_front();
            lastAnswer = Clock::now();
        }
    }

    // The name goes before the descriptors close, so nobody can follow it to a terminal that is
    // already gone.
    link.remove();
    ::close(slave);
    ::close(master);
    if (unplugged)
        say("unplugged after " + std::to_string(device.exchanges()) + " exchanges");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SimOptions options;
    int exitCode = 0;
    if (!parseOptions(argc, argv, options, exitCode))
        return exitCode;
    return run(options);
}
