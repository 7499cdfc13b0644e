#pragma once

#include <QList>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

// What one port's operation may hold open at a time: the line, the event
// dispatcher of its thread (an eventfd or a pipe pair), the audit trail and a
// backup file, and the ports folder while its entry is looked up.
constexpr int kFilesPerPort = 8;
// Kept for everything else of the process: standard streams, Qt's own, the
// libraries'.
constexpr int kReservedFiles = 64;
// Ports worked on at once when nothing else bounds them: enough for a fleet of
// devices that each spend most of their time waiting on the line.
constexpr int kMaxDefaultJobs = 1024;
// Ports worked on at once however small the open-file limit: the reserve above
// is generous, and a pool of one under a limit of 40 would serve a fleet one
// slow port after the other. A port whose files cannot be had fails alone.
constexpr int kMinDefaultJobs = 4;

// How many ports run at once by default: as many as the process's open-file
// limit leaves room for (about 120 under the usual 1,024), at most
// kMaxDefaultJobs, at least kMinDefaultJobs.
int defaultPortJobs();

// Runs one operation per port on a bounded pool of `jobs` threads of their own
// (not QThreadPool: its size follows the cores, and a pool of two threads on a
// two-core machine would serve sixteen devices eight at a time). Each thread
// takes the next port not yet taken, so at most `jobs` ports are worked on at
// once whatever their number, and with no more ports than jobs every port runs
// at once. The operation makes its own handler for its port on its thread; one
// port's failure does not touch the others. Results come back in the order of
// the ports.
template <typename Result, typename Operation>
QVector<Result> runOnPorts(const QList<int>& ports, Operation operation, int jobs = defaultPortJobs())
{
    QVector<Result> results(ports.size());
    Result* const out = results.data();
    std::atomic<int> next{0};
    const auto work = [&]() {
        for (int i = next++; i < ports.size(); i = next++)
            out[i] = operation(ports.at(i));
    };
    const int threadCount = int(std::min<qsizetype>(std::max(jobs, 1), ports.size()));
    std::vector<std::unique_ptr<QThread>> threads;
    threads.reserve(size_t(threadCount));
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create(work));
        threads.back()->start();
    }
    for (const auto& thread : threads)
        thread->wait();
    return results;
}
