// Reads and writes the whole 512-byte policy image against xrl-device-sim and
// prints the median time of each against the floor set by the protocol's own
// waits: 10 ms after every GET_DATA request, one 10 ms poll step per PROD_SET_DATA.
//
//   bench_device [rounds]     (default 25 rounds)

#include "../tests/support/simdevice.h"

#include "device/comhandler256.h"
#include "mgr/cqtconfigmgr.h"
#include "policy/policyimage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

// With 32-byte blocks and 256-byte chunks the 512 bytes take 16 reads and 2 writes. The image size
// has to be a multiple of both, since integer division would drop a remainder and leave the tail
// untransferred.
constexpr int kBlocks = kPolicyImageSize / kDataBlockSize;
constexpr int kChunks = kPolicyImageSize / kPolicyImageChunkSize;
constexpr double kReadTarget = 1.25;
constexpr double kWriteTarget = 2.0;

// Takes a copy, so sorting leaves the caller's samples in the order measured. Of 25 values it
// returns the one at index 12, of 20 the mean of those at 9 and 10. The list must not be empty, or
// n / 2 - 1 would wrap around.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Appends one block per exchange, in address order. The first failure ends the read and leaves the
// blocks read so far in image.
bool readImage(COMHandler256& handler, QByteArray& image, QString& error)
{
    image.clear();
    for (int i = 0; i < kBlocks; ++i) {
        DataBlock block;
        block.address = kPolicyImageAddress + quint32(i * kDataBlockSize);
        if (!handler.readData(block, error))
            return false;
        image.append(reinterpret_cast<const char*>(block.memory()), kDataBlockSize);
    }
    return true;
}

bool writeImage(const QByteArray& image, QString& error)
{
    for (int i = 0; i < kChunks; ++i) {
        // One handler per chunk, as the tool's write does.
        COMHandler256 handler;
        DataWrite write;
        write.address = kPolicyImageAddress + quint32(i * kPolicyImageChunkSize);
        write.data = image.mid(i * kPolicyImageChunkSize, kPolicyImageChunkSize);
        write.chunkFlag = i == 0 ? kChunkFlagFirst : kChunkFlagSecond;
        if (!handler.writeData(write, error))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Keep the user's own preferences and ports out of this.
    QTemporaryDir sandbox;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(sandbox.filePath("config")));
    qputenv("XRL_PORTS_DIR", QFile::encodeName(sandbox.filePath("ports")));
    QDir().mkpath(sandbox.filePath("ports"));

    QCoreApplication app(argc, argv);
    // At least 20 rounds are run: an argument of 5, or one that is not a number and so converts to
    // 0, gives 20.
    const int rounds = std::max(20, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 25);
    if (CQTConfigMgr::instance().initialize() != 0) {
        std::fprintf(stderr, "cannot initialise the preferences\n");
        return 1;
    }
    CQTConfigMgr::setDeviceCom(5);

    SimDevice sim(sandbox.filePath("ports"));
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errorOutput()));
        return 1;
    }

    COMHandler256 reader;
    std::vector<double> readMs;
    std::vector<double> writeMs;
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        QByteArray image(kPolicyImageSize, '\0');
        // Each byte changes by one from round to round (byte 9 is 23 in round 0 and 24 in round
        // 1), so getting the previous round's image back would fail the comparison below.
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 31 + round) & 0xFF);
        QString error;

        // Only the transfers are timed: the pattern is built before the clock starts, and the
        // comparison comes after the read's time is taken.
        timer.start();
        if (!writeImage(image, error)) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
            return 1;
        }
        writeMs.push_back(timer.nsecsElapsed() / 1e6);

        QByteArray read;
        timer.start();
        if (!readImage(reader, read, error)) {
            std::fprintf(stderr, "read failed: %s\n", qPrintable(error));
            return 1;
        }
        readMs.push_back(timer.nsecsElapsed() / 1e6);
        if (read != image) {
            std::fprintf(stderr, "round %d: the image read back differs from the one written\n", round);
            return 1;
        }
    }

    // 16 reads at 10 ms make a floor of 160 ms and 2 writes one of 20 ms, so the targets allow
    // medians of up to 200 ms and 40 ms.
    const double readFloor = kBlocks * kAnswerPauseMs;
    const double writeFloor = kChunks * kReadPollIntervalMs;
    const double readMedian = median(readMs);
    const double writeMedian = median(writeMs);
    std::printf("%d rounds against xrl-device-sim\n", rounds);
    std::printf("read  512 bytes (%2d GET_DATA):      median %7.2f ms, floor %6.1f ms, ratio %.3f (target <= "
                "%.2f) %s\n",
                kBlocks, readMedian, readFloor, readMedian / readFloor, kReadTarget,
                readMedian / readFloor <= kReadTarget ? "ok" : "MISSED");
    std::printf("write 512 bytes (%2d PROD_SET_DATA): median %7.2f ms, floor %6.1f ms, ratio %.3f (target <= "
                "%.2f) %s\n",
                kChunks, writeMedian, writeFloor, writeMedian / writeFloor, kWriteTarget,
                writeMedian / writeFloor <= kWriteTarget ? "ok" : "MISSED");
    // A missed target shows only in the printed line; exit status 1 means that the setup, a
    // transfer or the comparison failed.
    return 0;
}
