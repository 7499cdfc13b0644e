// Start-up of xrl-config-tool under Xvfb against a minimal Qt program that shows an
// empty QMainWindow: time from the start of the process until its main window is
// mapped, and peak memory (VmHWM) just after, median of N runs each, measured in the
// same run on the same X server. Like for like: both get the same environment (the
// same platform, none of Qt's scaling or GL variables of the caller), and the
// reference sets for itself what the tool sets before its window (no OpenGL
// integration, the same high-DPI attributes).
//
//   bench_startup [runs]          (default 15; needs Xvfb)

#include "benchhelp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDefaultRuns = 15;
constexpr int kMapTimeoutMs = 20000;
constexpr int kSettleMs = 300;
constexpr int kMinMainWindowSide = 100; // the tool's 1x1 trigger window is mapped too
constexpr double kTimeTarget = 1.5;     // the tool's median against the reference's
constexpr double kMemoryTarget = 1.5;   // the tool's peak against the reference's

const char* const kQtVariablesOfTheCaller[] = {"QT_XCB_GL_INTEGRATION",
                                               "QT_SCALE_FACTOR",
                                               "QT_SCREEN_SCALE_FACTORS",
                                               "QT_AUTO_SCREEN_SCALE_FACTOR",
                                               "QT_ENABLE_HIGHDPI_SCALING",
                                               "QT_SCALE_FACTOR_ROUNDING_POLICY",
                                               "QT_FONT_DPI",
                                               "QT_QPA_PLATFORMTHEME",
                                               "QT_STYLE_OVERRIDE",
                                               "QT_QUICK_BACKEND",
                                               "QT_OPENGL",
                                               "QT_XCB_FORCE_SOFTWARE_OPENGL",
                                               "QT_PLUGIN_PATH",
                                               "QT_DEBUG_PLUGINS",
                                               "QT_LOGGING_RULES"};

// libX11 is loaded at run time so that the benchmark needs no extra link library.
struct X11
{
    // The handle is kept and not closed here, since the pointers below are valid only while the
    // library stays loaded.
    void* lib = nullptr;
    // decltype takes each signature from the Xlib header without referring to the symbol itself,
    // so the linker needs nothing from libX11.
    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XSelectInput) selectInput = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XPending) pending = nullptr;
    decltype(&XNextEvent) nextEvent = nullptr;
    decltype(&XGetWindowAttributes) windowAttributes = nullptr;
    decltype(&XConnectionNumber) connectionNumber = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;

    // Must succeed before any pointer is used: one missing symbol makes the whole load fail, even
    // though the other pointers are already set.
    bool load()
    {
        lib = dlopen("libX11.so.6", RTLD_NOW);
        if (!lib)
            return false;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(lib, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(lib, "XCloseDisplay"));
        selectInput = reinterpret_cast<decltype(selectInput)>(dlsym(lib, "XSelectInput"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(lib, "XSync"));
        pending = reinterpret_cast<decltype(pending)>(dlsym(lib, "XPending"));
        nextEvent = reinterpret_cast<decltype(nextEvent)>(dlsym(lib, "XNextEvent"));
        windowAttributes = reinterpret_cast<decltype(windowAttributes)>(dlsym(lib, "XGetWindowAttributes"));
        connectionNumber = reinterpret_cast<decltype(connectionNumber)>(dlsym(lib, "XConnectionNumber"));
        setErrorHandler = reinterpret_cast<decltype(setErrorHandler)>(dlsym(lib, "XSetErrorHandler"));
        return openDisplay && closeDisplay && selectInput && sync && pending && nextEvent &&
               windowAttributes && connectionNumber && setErrorHandler;
    }
};

// Replaces Xlib's default handler, which would end the benchmark on the first protocol error.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0; // a window may be gone before we look at it
}

// Result of one start. -1 means not measured: ms keeps it when no window appeared in time, peakMiB
// when the memory could not be read.
struct Sample
{
    double ms = -1;
    double peakMiB = -1;
};

// Has to run while the process is alive, because the kernel drops the memory lines once it has
// exited.
double peakMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The value is in kB: "VmHWM: 51200 kB" is cut to "51200" and gives 50.0 MiB.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Starts a private X server on a display nobody uses and connects to it. Display
// numbers are chosen by hand: -displayfd may pick a display whose stale socket
// another user's server answers.
Display* startXvfb(X11& x, pid_t& pid, QByteArray& displayName)
{
    // Starting from the process id keeps parallel benchmarks apart: pid 1234 gives 100 + 34 = 134,
    // and displays 134 to 173 are tried.
    const int first = 100 + int(getpid() % 400);
    for (int n = first; n < first + 40; ++n) {
        const QByteArray number = QByteArray::number(n);
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        pid = fork();
        if (pid == 0) {
            freopen("/dev/null", "w", stderr);
            const QByteArray display = ":" + number;
            execlp("Xvfb", "Xvfb", display.constData(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            // _exit skips the exit handlers and stdio buffers copied from the parent; it is
            // reached only if Xvfb could not be executed.
            _exit(127);
        }
        displayName = ":" + number;
        // The server needs a moment before it accepts connections, so the connection is retried
        // for about 5 s (100 times 50 ms).
        for (int attempt = 0; attempt < 100; ++attempt) {
            if (Display* display = x.openDisplay(displayName.constData()))
                return display;
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                break; // lost the race for this display
            QThread::msleep(50);
        }
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return nullptr;
}

Sample measure(X11& x, Display* display, const QByteArray& displayName, const QString& program)
{
    QTemporaryDir root;
    for (const char* name : {"home", "config", "runtime", "ports"})
        QDir(root.path()).mkpath(QLatin1String(name));
    QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Drop events of earlier runs.
    x.sync(display, False);
    while (x.pending(display)) {
        XEvent e;
        x.nextEvent(display, &e);
    }

    const QByteArray exe = QFile::encodeName(program);
    const QByteArray home = QFile::encodeName(root.filePath(QStringLiteral("home")));
    const QByteArray config = QFile::encodeName(root.filePath(QStringLiteral("config")));
    const QByteArray runtime = QFile::encodeName(root.filePath(QStringLiteral("runtime")));
    const QByteArray ports = QFile::encodeName(root.filePath(QStringLiteral("ports")));

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", displayName.constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv("HOME", home.constData(), 1);
        setenv("XDG_CONFIG_HOME", config.constData(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        setenv("XRL_PORTS_DIR", ports.constData(), 1);
        // What the caller's session may have set would change one program and not the other.
        for (const char* name : kQtVariablesOfTheCaller)
            unsetenv(name);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(exe.constData(), exe.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }

    Sample sample;
    const int fd = x.connectionNumber(display);
    while (clock.elapsed() < kMapTimeoutMs && sample.ms < 0) {
        if (!x.pending(display)) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 5);
            continue;
        }
        XEvent event;
        x.nextEvent(display, &event);
        if (event.type != MapNotify)
            continue;
        XWindowAttributes attributes;
        if (x.windowAttributes(display, event.xmap.window, &attributes) &&
            attributes.width >= kMinMainWindowSide && attributes.height >= kMinMainWindowSide)
            sample.ms = clock.nsecsElapsed() / 1e6;
    }
    if (sample.ms >= 0) {
        QThread::msleep(kSettleMs);
        sample.peakMiB = peakMiB(pid);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return sample;
}

// Takes a copy because it sorts. An even count averages the two middle values: 4, 1, 3, 2 gives
// 2.5; an empty list gives -1.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

} // namespace

const char kHelp[] = "Usage: bench_startup [runs]\n"
                     "Times xrl-config-tool's start until its window is mapped, and its peak memory,\n"
                     "against an empty QMainWindow started the same way, on an Xvfb of its own;\n"
                     "median of `runs` (default 15). Targets: time and peak memory each within 1.5x\n"
                     "the reference's. Exit 0 when the targets are met, 2 when not, 1 when a run\n"
                     "failed.\n";

int main(int argc, char* argv[])
{
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRuns;
    const QString tool = QStringLiteral(XRL_CONFIG_TOOL);
    const QString minimal = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_startup_minimal");

    X11 x;
    if (!x.load()) {
        std::fprintf(stderr, "libX11.so.6 not found\n");
        return 1;
    }
    pid_t xvfb = 0;
    QByteArray displayName;
    Display* display = startXvfb(x, xvfb, displayName);
    if (!display) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    x.setErrorHandler(ignoreXErrors);
    x.selectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

    // One unmeasured start of each warms the file cache.
    measure(x, display, displayName, tool);
    measure(x, display, displayName, minimal);

    std::vector<double> toolMs, toolMiB, minMs, minMiB;
    for (int i = 0; i < runs; ++i) {
        const Sample t = measure(x, display, displayName, tool);
        const Sample m = measure(x, display, displayName, minimal);
        if (t.ms < 0 || m.ms < 0) {
            std::fprintf(stderr, "run %d: a window was not mapped in time\n", i + 1);
            continue;
        }
        toolMs.push_back(t.ms);
        toolMiB.push_back(t.peakMiB);
        minMs.push_back(m.ms);
        minMiB.push_back(m.peakMiB);
    }
    x.closeDisplay(display);
    kill(xvfb, SIGTERM);
    waitpid(xvfb, nullptr, 0);
    if (toolMs.empty())
        return 1;

    const double tMs = median(toolMs), mMs = median(minMs);
    const double tMiB = median(toolMiB), mMiB = median(minMiB);
    std::printf("start-up until the main window is mapped, median of %zu runs (Xvfb)\n", toolMs.size());
    std::printf("  %-22s %8.1f ms  peak %6.1f MiB\n", "xrl-config-tool", tMs, tMiB);
    std::printf("  %-22s %8.1f ms  peak %6.1f MiB\n", "minimal QMainWindow", mMs, mMiB);
    const bool timeMet = tMs <= kTimeTarget * mMs;
    const bool memoryMet = tMiB <= kMemoryTarget * mMiB;
    std::printf("  time ratio %.2f (target <= %.2f): %s\n", tMs / mMs, kTimeTarget,
                timeMet ? "met" : "NOT MET");
    std::printf("  memory ratio %.2f, %+.1f MiB (target <= %.2f): %s\n", tMiB / mMiB, tMiB - mMiB,
                kMemoryTarget, memoryMet ? "met" : "NOT MET");
    return timeMet && memoryMet ? 0 : 2;
}
