// Start-up of xrlctl: `xrlctl --version` against bench_xrlctl_startup_minimal,
// a program that only constructs a QCoreApplication and exits. Each run is the
// time from the start of the process until it has exited, output to /dev/null;
// the two programs take turns (one warm-up run each first), and the benchmark
// prints the median of each and their ratio (target: xrlctl within 1.2 times
// the bare program).
//
//   bench_xrlctl_startup [runs]      (default 21 runs of each, at least 15)

#include "benchhelp.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kDefaultRuns = 21;
constexpr int kMinRuns = 15;
constexpr double kTarget = 1.2;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds from the start of `argv[0]` until it exited with 0; -1 when it
// could not start or failed.
double timeRun(const std::vector<const char*>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv.data()),
                                    environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

} // namespace

const char kHelp[] = "Usage: bench_xrlctl_startup [runs]\n"
                     "Times xrlctl --version against a program that only constructs a\n"
                     "QCoreApplication, taking turns, `runs` of each (default 21, at least 15).\n"
                     "Exit 0 when the target is met, 2 when not, 1 when a run failed.\n";

int main(int argc, char* argv[])
{
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    const int runs = argc > 1 ? std::max(kMinRuns, std::atoi(argv[1])) : kDefaultRuns;
    const QByteArray xrlctl = QByteArray(XRLCTL);
    const QByteArray minimal = QByteArray(XRLCTL_STARTUP_MINIMAL);
    const std::vector<const char*> xrlctlArgv = {xrlctl.constData(), "--version", nullptr};
    const std::vector<const char*> minimalArgv = {minimal.constData(), nullptr};

    // Warm-up: both programs and their libraries in the page cache.
    if (timeRun(xrlctlArgv) < 0 || timeRun(minimalArgv) < 0) {
        std::fprintf(stderr, "%s --version or %s did not run\n", xrlctl.constData(), minimal.constData());
        return 1;
    }
    std::vector<double> xrlctlMs;
    std::vector<double> minimalMs;
    for (int i = 0; i < runs; ++i) {
        // Alternating, and every other round the other one first.
        for (int turn = 0; turn < 2; ++turn) {
            const bool xrlctlNow = (turn == 0) == (i % 2 == 0);
            const double ms = timeRun(xrlctlNow ? xrlctlArgv : minimalArgv);
            if (ms < 0) {
                std::fprintf(stderr, "run %d of %s failed\n", i + 1, xrlctlNow ? "xrlctl" : "the minimal program");
                return 1;
            }
            (xrlctlNow ? xrlctlMs : minimalMs).push_back(ms);
        }
    }
    const double x = median(xrlctlMs);
    const double m = median(minimalMs);
    const double ratio = x / m;
    std::printf("Start until exit, median of %d alternating runs each\n", runs);
    std::printf("  %-30s %7.2f ms\n", "xrlctl --version", x);
    std::printf("  %-30s %7.2f ms\n", "bare QCoreApplication", m);
    std::printf("  ratio %.2f (target <= %.1f)%s\n", ratio, kTarget, ratio <= kTarget ? "" : "  NOT MET");
    return ratio <= kTarget ? 0 : 2;
}
