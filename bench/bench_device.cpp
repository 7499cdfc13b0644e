// Reads and writes the whole 512-byte policy image of one xrl-device-sim
// through the device operations every face uses (deviceops::readPolicy, and
// deviceops::writePolicy with its read-back, no backup), and prints the median
// time of each against the floor set by the protocol's own waits: 10 ms after
// every GET_INFO and GET_DATA request (PROD_SET_DATA has none). A read is one
// GET_INFO and 16 GET_DATA (170 ms); a write two GET_INFO, both halves and the
// read-back's 16 GET_DATA (180 ms).
//
//   bench_device [rounds]     (default 25 rounds)

#include "../tests/support/simdevice.h"
#include "benchhelp.h"

#include "device/deviceops.h"
#include "device/deviceprotocol.h"
#include "device/policytransfer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kReadFloorMs = (1 + kPolicyImageBlocks) * kAnswerPauseMs;
constexpr int kWriteFloorMs = (2 + kPolicyImageBlocks) * kAnswerPauseMs;
constexpr double kReadTarget = 1.25;
constexpr double kWriteTarget = 1.3;
constexpr int kPort = 5;

const char kHelp[] = "Usage: bench_device [rounds]\n"
                     "Writes and reads one simulated device's policy image through the device\n"
                     "operations, `rounds` times each (default 25), and prints the medians against\n"
                     "the protocol's floor. Exit 0 when the targets are met, 2 when not, 1 when a\n"
                     "run failed.\n";

// Takes a copy, so sorting leaves the caller's samples in the order measured. Of 25 values it
// returns the one at index 12, of 20 the mean of those at 9 and 10. The list must not be empty, or
// n / 2 - 1 would wrap around.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A 4-channel image that differs from round to round: one white-list rule
// whose vendor ID is the round.
PolicyImage imageFor(int round)
{
    policy::Policy p;
    p.channelCount = 4;
    p.whiteList << policy::Rule{{"03", "*", "*", QString::number(0x1000 + round, 16), "*", "*", "*"},
                                {true, false, true, false},
                                QString()};
    return policy::toImage(p).image;
}

} // namespace

int main(int argc, char** argv)
{
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 25);

    // The ports, backups and audit trail of this run stay in its own folder.
    QTemporaryDir sandbox;
    if (!sandbox.isValid())
        return 1;
    qputenv("XRL_PORTS_DIR", QFile::encodeName(sandbox.filePath("ports")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(sandbox.filePath("data")));
    QDir().mkpath(sandbox.filePath("ports"));

    SimDevice sim(sandbox.filePath("ports"));
    sim.setPort(kPort);
    sim.setNoPeripheral();
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errorOutput()));
        return 1;
    }

    std::vector<double> readMs;
    std::vector<double> writeMs;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        deviceops::WriteRequest request = deviceops::imageWriteRequest(imageFor(round));
        request.channelCount = 4;
        request.backup = false;
        request.auditPath = sandbox.filePath("audit.jsonl");

        timer.start();
        const deviceops::WriteResult written = deviceops::writePolicy(deviceops::DevicePort(kPort), request);
        writeMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (written.status != deviceops::WriteStatus::Written) {
            std::fprintf(stderr, "round %d: write failed: %s\n", round, qPrintable(written.error));
            return 1;
        }

        timer.start();
        const deviceops::ReadResult read = deviceops::readPolicy(deviceops::DevicePort(kPort));
        readMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!read.ok) {
            std::fprintf(stderr, "round %d: read failed: %s\n", round, qPrintable(read.error));
            return 1;
        }
        if (read.image != request.image) {
            std::fprintf(stderr, "round %d: the image read back differs from the one written\n", round);
            return 1;
        }
    }

    const double readMedian = median(readMs);
    const double writeMedian = median(writeMs);
    const double readRatio = readMedian / kReadFloorMs;
    const double writeRatio = writeMedian / kWriteFloorMs;
    const bool met = readRatio <= kReadTarget && writeRatio <= kWriteTarget;
    std::printf("%d round%s against xrl-device-sim, through deviceops\n", rounds, rounds == 1 ? "" : "s");
    std::printf("read  (readPolicy):             median %7.2f ms, floor %4d ms, ratio %.3f (target <= %.2f) %s\n",
                readMedian, kReadFloorMs, readRatio, kReadTarget, readRatio <= kReadTarget ? "ok" : "NOT MET");
    std::printf("write (writePolicy, read-back): median %7.2f ms, floor %4d ms, ratio %.3f (target <= %.2f) %s\n",
                writeMedian, kWriteFloorMs, writeRatio, kWriteTarget, writeRatio <= kWriteTarget ? "ok" : "NOT MET");
    return met ? 0 : 2;
}
