// Writes one policy, with the read-back, into 1, 4, 16, 64, 256 and 1,024 simulated
// devices at once (one xrl-device-sim on a pseudo-terminal each) through the
// device operations and the bounded pool of `xrlctl write` (deviceops::writePolicy
// on runOnPorts with its default number of jobs, run in this process) and
// prints the median time of each fleet size, the ratio of 16, 64, 256 and
// 1,024 devices to one (targets: 64 and 256 within 1.5 times one device,
// 1,024 within 2 times), and one device against the floor of the
// protocol's own waits: the 10 ms pause after each GET_INFO and GET_DATA
// request (PROD_SET_DATA has none), 2 + 16 = 180 ms for a write and its
// read-back, 16 GET_DATA more (340 ms) when the device is read first
// (--if-changed, or a backup).
//
//   bench_fleet [rounds] [largest]   (default 7 rounds per fleet size and mode,
//                                     fleets up to 1,024 devices)
//
// The simulators end with the benchmark, whatever ends it (SimDevice).

#include "../tests/support/simdevice.h"
#include "benchhelp.h"

#include "device/deviceops.h"
#include "fleet.h"
#include "policy/policy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kExchangePauseMs = 10;
constexpr int kWriteFloorMs = (2 + 16) * kExchangePauseMs;
constexpr int kReadFirstFloorMs = kWriteFloorMs + 16 * kExchangePauseMs;
constexpr double kFleetTarget = 1.5;   // 64 devices against one
constexpr double kLargeTarget = 1.5;   // 256 devices against one
constexpr double kLargestTarget = 2.0; // 1,024 devices against one
constexpr double kFloorTarget = 1.3;
constexpr int kFirstPort = 101;
const int kFleetSizes[] = {1, 4, 16, 64, 256, 1024};
constexpr int kMidSize = 16;
constexpr int kFleetSize = 64;
constexpr int kLargeSize = 256;
constexpr int kLargestSize = 1024;

const char kHelp[] = "Usage: bench_fleet [rounds] [largest]\n"
                     "Writes one policy with its read-back into 1, 4, 16, 64, 256 and 1,024 simulated\n"
                     "devices at once, through xrlctl's device operations and its pool of ports,\n"
                     "in three modes (write, --if-changed, write with backup); median of `rounds`\n"
                     "(default 7). `largest` leaves out the larger fleets (default 1024); their\n"
                     "targets are then not judged. Exit 0 when the targets are met, 2 when not,\n"
                     "1 when a run failed.\n";

// Every simulator holds a few descriptors of this process: room for them all,
// up to the hard limit.
void raiseOpenFileLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

policy::Policy policyFor(const QString& vendorId)
{
    policy::Policy p;
    p.channelCount = 4;
    policy::Rule rule;
    rule.fields = QStringList{"03", "*", "*", vendorId, "*", "*", "*"};
    rule.channels = {true, false, true, false};
    p.whiteList << rule;
    return p;
}

struct Mode
{
    const char* name;
    deviceops::WriteMode mode;
    bool backup;
    int floorMs;
};

} // namespace

int main(int argc, char* argv[])
{
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    raiseOpenFileLimit();
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, atoi(argv[1])) : 7;
    std::vector<int> sizes;
    for (int size : kFleetSizes) {
        if (size == 1 || argc <= 2 || size <= atoi(argv[2]))
            sizes.push_back(size);
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Ports, backups and the audit trail of this run stay in its own folder.
    qputenv("XRL_PORTS_DIR", QFile::encodeName(dir.filePath("ports")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    QDir().mkpath(dir.filePath("ports"));

    const int largest = sizes.back();
    std::vector<std::unique_ptr<SimDevice>> sims;
    // Each simulator keeps its flash in a file it replaces after every write (a
    // new file renamed over the old one). A device's flash is no file on this
    // computer's disk: on a disk file system a thousand simulators creating and
    // deleting a file each per write cost more than the tool does (ext4's search
    // for a free inode), so their files go to a memory file system where there is
    // one. The tool's own files (backups, the audit trail) stay on the disk.
    const QByteArray tmpBefore = qgetenv("TMPDIR");
    const bool tmpWasSet = qEnvironmentVariableIsSet("TMPDIR");
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    for (int i = 0; i < largest; ++i) {
        auto sim = std::make_unique<SimDevice>(dir.filePath("ports"));
        sim->setPort(kFirstPort + i);
        if (!sim->start()) {
            std::fprintf(stderr, "the simulator on COM%d did not start: %s\n", kFirstPort + i,
                         qPrintable(sim->errorOutput()));
            return 1;
        }
        sims.push_back(std::move(sim));
    }
    if (tmpWasSet)
        qputenv("TMPDIR", tmpBefore);
    else
        qunsetenv("TMPDIR");

    const Mode modes[] = {
        {"write", deviceops::WriteMode::Write, false, kWriteFloorMs},
        {"--if-changed", deviceops::WriteMode::IfChanged, false, kReadFirstFloorMs},
        {"write with backup", deviceops::WriteMode::Write, true, kReadFirstFloorMs},
    };

    std::printf("Write and verify one policy into N simulated devices at once; median of %d rounds\n",
                rounds);
    bool allMet = true;
    int turn = 0;
    for (const Mode& mode : modes) {
        QMap<int, double> medians;
        for (int size : sizes) {
            QList<int> ports;
            for (int i = 0; i < size; ++i)
                ports << kFirstPort + i;
            std::vector<double> times;
            for (int round = 0; round < rounds; ++round) {
                // A policy no device held before, so every write changes every device.
                deviceops::WriteRequest request;
                request.image = policy::toImage(policyFor(QString::number(0x1000 + turn++, 16))).image;
                request.channelCount = 4;
                request.mode = mode.mode;
                request.backup = mode.backup;
                request.backupFolder = dir.filePath("backups");
                request.auditPath = dir.filePath("audit.jsonl");
                QElapsedTimer timer;
                timer.start();
                const auto results = runOnPorts<deviceops::WriteResult>(
                    ports, [&request](int port) { return deviceops::writePolicy(port, request); });
                times.push_back(double(timer.nsecsElapsed()) / 1e6);
                for (const deviceops::WriteResult& r : results) {
                    if (r.status != deviceops::WriteStatus::Written) {
                        std::fprintf(stderr, "COM%d: %s\n", r.port, qPrintable(r.error));
                        return 1;
                    }
                }
            }
            medians[size] = median(times);
            std::printf("  %-18s %4d device%s  %7.1f ms\n", mode.name, size, size == 1 ? " " : "s",
                        medians[size]);
        }
        const double floorRatio = medians[1] / mode.floorMs;
        bool met = floorRatio <= kFloorTarget;
        QString ratios;
        if (medians.contains(kMidSize))
            ratios += QStringLiteral("%1 vs 1 device: %2; ")
                          .arg(kMidSize)
                          .arg(medians[kMidSize] / medians[1], 0, 'f', 2);
        const std::pair<int, double> targets[] = {
            {kFleetSize, kFleetTarget}, {kLargeSize, kLargeTarget}, {kLargestSize, kLargestTarget}};
        for (const auto& [size, target] : targets) {
            if (!medians.contains(size)) {
                ratios += QStringLiteral("%1 vs 1: not measured; ").arg(size);
                continue;
            }
            const double ratio = medians[size] / medians[1];
            met = met && ratio <= target;
            ratios += QStringLiteral("%1 vs 1: %2 (target <= %3); ")
                          .arg(size)
                          .arg(ratio, 0, 'f', 2)
                          .arg(target, 0, 'f', 1);
        }
        allMet = allMet && met;
        std::printf("  %-18s %s1 device vs its %d ms floor: %.2f (target <= %.1f)%s\n\n", mode.name,
                    qPrintable(ratios), mode.floorMs, floorRatio, kFloorTarget, met ? "" : "  NOT MET");
        std::fflush(stdout);
    }
    return allMet ? 0 : 2;
}
