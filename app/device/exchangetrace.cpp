/*
 * Turns device exchanges into text lines and hands them to one process-wide callback. Setting the
 * callback also updates an atomic flag, so callers can ask whether tracing is on without the
 * mutex. record() goes by the callback itself, not by the flag.
 */
#include "device/exchangetrace.h"

#include <QMutex>
#include <QMutexLocker>

#include <atomic>

namespace {

// A flag read without a lock on every exchange, and the callback itself under its mutex.
std::atomic<bool> g_enabled{false};

QMutex& callbackMutex()
{
    static QMutex mutex;
    return mutex;
}

ExchangeTrace::Callback& callback()
{
    static ExchangeTrace::Callback callback;
    return callback;
}

QString hexBytes(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QStringLiteral("nothing") : QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

void ExchangeTrace::setCallback(Callback given)
{
    QMutexLocker lock(&callbackMutex());
    callback() = std::move(given);
    // Stored while the mutex is held, so two concurrent setters cannot leave the flag disagreeing
    // with the callback; an empty function gives false.
    g_enabled.store(bool(callback()), std::memory_order_release);
}

bool ExchangeTrace::enabled()
{
    return g_enabled.load(std::memory_order_acquire);
}

QString ExchangeTrace::line(const char* command, const QByteArray& sent, const QByteArray& received,
                            const QString& failure, qint64 elapsedNs)
{
    // Bytes 01 and FF print as "01 ff", and 12340000 ns as "12.3 ms".
    QString text = QStringLiteral("%1 sent %2; received %3; %4 ms")
                       .arg(QLatin1String(command), hexBytes(sent), hexBytes(received))
                       .arg(double(elapsedNs) / 1e6, 0, 'f', 1);
    if (!failure.isEmpty())
        text += QStringLiteral("; failed: %1").arg(failure);
    return text;
}

void ExchangeTrace::record(int port, const char* command, const QByteArray& sent, const QByteArray& received,
                           const QString& failure, qint64 elapsedNs)
{
    // Copied under the lock but called outside it, so a callback may call setCallback() without
    // deadlock; a replaced one may still be running after setCallback() returns.
    Callback trace;
    {
        QMutexLocker lock(&callbackMutex());
        trace = callback();
    }
    if (trace)
        trace(port, line(command, sent, received, failure, elapsedNs));
}
