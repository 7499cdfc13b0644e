#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// The trace of exchanges with devices (xrlctl --trace): one line per exchange,
// handed to a callback set for the whole process. Off (no callback) by default;
// setting or clearing it is thread-safe, and a handler asks whether it is on
// before it gathers anything.
class ExchangeTrace
{
public:
    using Callback = std::function<void(int port, const QString& line)>;

    static void setCallback(Callback callback);
    static bool enabled();

    // One exchange: the command, the bytes sent and received, the time it took
    // and, when it failed (`failure` not empty), why.
    static void record(int port, const char* command, const QByteArray& sent, const QByteArray& received,
                       const QString& failure, qint64 elapsedNs);

    // The line record() hands to the callback.
    static QString line(const char* command, const QByteArray& sent, const QByteArray& received,
                        const QString& failure, qint64 elapsedNs);
};
