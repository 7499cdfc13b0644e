// xrlctl audit over trails of 1,000 to 100,000 entries: the time it takes and
// the most memory it held (the child's peak resident set, from getrusage),
// with and without --json and with a --since filter that keeps none. The trail
// is read as a stream: the peak must stay flat (target: under 30 MB whatever
// the trail's length).
//
// Then a trail of killed runs: 40% of the largest count as writes that never
// recorded an outcome, mixed with as many complete writes (a started entry and
// its outcome each), against a trail of only complete writes of the same
// total. Pairing a write with its outcome must not grow with the number of
// writes in flight (target: the mixed trail within 2x the complete one's time,
// and under the same 30 MB).
//
//   bench_xrlctl_audit [largest]      (default 100000 entries; at least 1000)
#include "benchhelp.h"
#include "device/auditlog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kMemoryTargetMb = 30.0;
constexpr double kCutOffTimeTarget = 2.0;
constexpr int kSmallest = 1000;

const char kHelp[] = "Usage: bench_xrlctl_audit [largest]\n"
                     "Times xrlctl audit and its peak memory over trails of 1,000 entries up to\n"
                     "`largest` (default 100000), and over a trail of writes cut off before their\n"
                     "outcome against one of complete writes. Exit 0 when the targets are met,\n"
                     "2 when not, 1 when a run failed.\n";

// Writes `complete` complete writes (started, then verified) and `cutOff`
// writes that only started, spread evenly through the trail.
bool writeTrail(const QString& path, const audit::Entry& model, int complete, int cutOff)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const int total = complete + cutOff;
    int cutSoFar = 0;
    for (int i = 0; i < total; ++i) {
        audit::Entry e = model;
        e.id = audit::newId();
        e.outcome = QStringLiteral("started");
        file.write(e.toJsonLine() + '\n');
        // Bresenham's spread: the cut-off writes among the complete ones.
        if (qint64(cutSoFar + 1) * total <= qint64(i + 1) * cutOff) {
            ++cutSoFar;
            continue;
        }
        e.outcome = QStringLiteral("verified");
        file.write(e.toJsonLine() + '\n');
    }
    return file.flush();
}

// Runs xrlctl with `args` (output to /dev/null); its peak resident set in MB and the time in ms.
bool run(const QStringList& args, const QString& dataHome, double& peakMb, double& ms)
{
    QElapsedTimer timer;
    timer.start();
    std::fflush(stdout); // the child must not print the parent's buffer again
    const pid_t pid = ::fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(dataHome).constData(), 1);
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
        QList<QByteArray> bytes;
        for (const QString& a : args)
            bytes << a.toLocal8Bit();
        std::vector<char*> argv{const_cast<char*>(XRLCTL)};
        for (QByteArray& b : bytes)
            argv.push_back(b.data());
        argv.push_back(nullptr);
        ::execv(XRLCTL, argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage = {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    ms = double(timer.nsecsElapsed()) / 1e6;
    peakMb = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    const int largest = argc > 1 ? std::max(kSmallest, std::atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("xrl-config-tool"));
    QDir().mkpath(folder);
    const QString trail = folder + QStringLiteral("/audit.jsonl");

    audit::Entry entry = audit::newEntry();
    entry.tool = QStringLiteral("xrlctl");
    entry.action = QStringLiteral("write");
    entry.port = 5;
    entry.channelCount = 4;
    entry.imageSha256 = QByteArray(64, 'a');
    entry.beforeSha256 = QByteArray(64, 'b');
    entry.afterSha256 = QByteArray(64, 'a');
    entry.backupPath = QStringLiteral("/home/admin/.local/share/xrl-config-tool/backups/COM5-20261216-101010.bin");
    entry.outcome = QStringLiteral("verified");

    std::printf("xrlctl audit: time and peak memory (target: under %.0f MB whatever the length)\n", kMemoryTargetMb);
    bool met = true;
    int written = 0;
    QFile file(trail);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return 1;
    for (int size = kSmallest; size <= largest; size *= 10) {
        for (; written < size; ++written) {
            entry.id = audit::newId();
            file.write(entry.toJsonLine() + '\n');
        }
        file.flush();
        for (const QStringList& args : {QStringList{"audit"}, QStringList{"audit", "--json"},
                                         QStringList{"audit", "--since", "2999-01-01"}}) {
            double peak = 0;
            double ms = 0;
            if (!run(args, dir.path(), peak, ms)) {
                std::printf("xrlctl %s failed\n", qPrintable(args.join(' ')));
                return 1;
            }
            met = met && peak < kMemoryTargetMb;
            std::printf("  %7d entries  %-28s %8.1f ms  peak %6.1f MB\n", size, qPrintable(args.join(' ')), ms, peak);
        }
    }
    file.close();

    // Killed runs: writes in flight until the end of the trail.
    const int half = std::max(kSmallest, largest * 4 / 10);
    std::printf("\nxrlctl audit over %d writes cut off among %d complete ones, against %d complete writes "
                "(target: within %.1fx the time)\n",
                half, half, 2 * half, kCutOffTimeTarget);
    double completeMs = 0;
    double mixedMs = 0;
    for (const bool mixed : {false, true}) {
        if (!writeTrail(trail, entry, mixed ? half : 2 * half, mixed ? half : 0)) {
            std::printf("the trail could not be written\n");
            return 1;
        }
        double peak = 0;
        double ms = 0;
        if (!run({QStringLiteral("audit")}, dir.path(), peak, ms)) {
            std::printf("xrlctl audit failed\n");
            return 1;
        }
        (mixed ? mixedMs : completeMs) = ms;
        met = met && peak < kMemoryTargetMb;
        std::printf("  %-34s %8.1f ms  peak %6.1f MB\n", mixed ? "half cut off" : "all complete", ms, peak);
    }
    const double ratio = mixedMs / completeMs;
    met = met && ratio <= kCutOffTimeTarget;
    std::printf("  cut off vs complete: %.2f (target <= %.1f)\n", ratio, kCutOffTimeTarget);

    std::printf("%s\n", met ? "target met" : "target NOT MET");
    return met ? 0 : 2;
}
