#pragma once

#include <QList>
#include <QThread>
#include <QVector>

#include <memory>
#include <vector>

// Runs one operation per port at once, each on a thread of its own (not a
// pool: a pool of two threads on a two-core machine would serve sixteen
// devices eight at a time). The operation makes its own handler for its port
// on its thread; one port's failure does not touch the others. Results come
// back in the order of the ports.
template <typename Result, typename Operation>
QVector<Result> runOnPorts(const QList<int>& ports, Operation operation)
{
    QVector<Result> results(ports.size());
    std::vector<std::unique_ptr<QThread>> threads;
    threads.reserve(size_t(ports.size()));
    for (int i = 0; i < ports.size(); ++i) {
        const int port = ports.at(i);
        Result* slot = &results[i];
        threads.emplace_back(QThread::create([slot, port, &operation]() { *slot = operation(port); }));
        threads.back()->start();
    }
    for (const auto& thread : threads)
        thread->wait();
    return results;
}
