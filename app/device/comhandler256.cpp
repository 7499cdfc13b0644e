#include "device/comhandler256.h"

#include "platform/comportnamespace.h"
#include "device/deviceanswer.h"
#include "platform/serialdeviceenumerator.h"
#include "platform/serialline.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

void putLe16(quint8* at, quint16 value)
{
    at[0] = quint8(value & 0xFF);
    at[1] = quint8(value >> 8);
}

void putLe32(quint8* at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = quint8((value >> (8 * i)) & 0xFF);
}

void putRequestHeader(quint8* request, quint8 command, quint16 length)
{
    request[0] = kRequestMarker;
    request[kRequestCommandOffset] = command;
    putLe16(request + kRequestLengthOffset, length);
}

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ports on which a transaction gave up waiting for an answer, with the moment it
// did. The device may still send that answer; the next transaction on the port,
// whichever handler or thread runs it, must not take it for its own.
class LateAnswers
{
public:
    void mark(const QString& device)
    {
        QMutexLocker lock(&m_mutex);
        m_since.insert(device, monotonicMs());
    }

    // Takes the port's mark; false when its last transaction ended in time.
    bool take(const QString& device, qint64& since)
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_since.constFind(device);
        if (it == m_since.constEnd())
            return false;
        since = it.value();
        m_since.erase(it);
        return true;
    }

private:
    QMutex m_mutex;
    QHash<QString, qint64> m_since;
};

LateAnswers& lateAnswers()
{
    static LateAnswers answers;
    return answers;
}

// Two names of one device share one mark.
QString deviceKey(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The trace of exchanges (COMHandler256::setTrace): a flag read without a lock
// on every exchange, and the callback itself under its mutex.
std::atomic<bool> g_tracing{false};

QMutex& traceMutex()
{
    static QMutex mutex;
    return mutex;
}

COMHandler256::Trace& traceCallback()
{
    static COMHandler256::Trace trace;
    return trace;
}

QString hexBytes(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QStringLiteral("nothing") : QString::fromLatin1(bytes.toHex(' '));
}

} // namespace

void COMHandler256::setTrace(Trace trace)
{
    QMutexLocker lock(&traceMutex());
    traceCallback() = std::move(trace);
    g_tracing.store(bool(traceCallback()), std::memory_order_release);
}

bool COMHandler256::tracing()
{
    return g_tracing.load(std::memory_order_acquire);
}

void COMHandler256::traceExchange(const char* command, const QByteArray& sent, const QByteArray& received,
                                  bool ok, qint64 elapsedNs) const
{
    Trace trace;
    {
        QMutexLocker lock(&traceMutex());
        trace = traceCallback();
    }
    if (!trace)
        return;
    QString line = QStringLiteral("%1 sent %2; received %3; %4 ms")
                       .arg(QLatin1String(command), hexBytes(sent), hexBytes(received))
                       .arg(double(elapsedNs) / 1e6, 0, 'f', 1);
    if (!ok)
        line += QStringLiteral("; failed: %1").arg(m_lastError);
    trace(m_portNumber, line);
}

COMHandler256::COMHandler256(int port, bool emulated, QObject* parent)
    : QObject(parent), m_portNumber(port), m_emulated(emulated), m_port(new SerialLine)
{
}

void COMHandler256::setPort(int port)
{
    if (port != m_portNumber)
        m_knownPath.clear();
    m_portNumber = port;
}

COMHandler256::~COMHandler256() = default;

void COMHandler256::checkConnection()
{
    onSerialListChanged(SerialDeviceEnumerator::instance()->portNames());
}

void COMHandler256::onSerialListChanged(const QStringList& devList)
{
    if (m_emulated) {
        emit comConnected(true);
        return;
    }
    const int port = this->port();
    if (port < 1) {
        emit comConnected(false);
        return;
    }
    if (!devList.contains(QStringLiteral("COM%1").arg(port), Qt::CaseSensitive)) {
        emit comConnected(false);
        return;
    }
    // A trial open of our own: a transaction in progress keeps its handle.
    SerialLine probe;
    const bool opened = probe.open(ComPortNamespace::portPath(port));
    probe.close();
    emit comConnected(opened);
}

bool COMHandler256::beginTransaction(QString& error)
{
    if (m_busy) {
        error = QStringLiteral("COM operation is already in process");
        return false;
    }
    m_busy = true;
    m_lastError.clear();
    m_requestSent = false;
    m_port->close();
    return true;
}

bool COMHandler256::endTransaction(bool ok, QString& error)
{
    m_port->close();
    m_busy = false;
    if (!ok)
        error = m_lastError;
    return ok;
}

bool COMHandler256::openPort()
{
    const int port = this->port();
    if (port < 1) {
        m_lastError = QStringLiteral("Device port number is invalid");
        return false;
    }
    // A handler opens its port for every exchange: looking its entry up once
    // is enough, and saves reading the ports folder each time.
    if (!m_knownPath.isEmpty()) {
        m_portPath = m_knownPath;
        if (m_port->open(m_knownPath))
            return true;
        m_knownPath.clear();
    }
    const QString path = ComPortNamespace::portPath(port);
    m_portPath = path;
    if (m_port->open(path)) {
        m_knownPath = path;
    } else {
        // The other handler (or another program) may be finishing its own
        // transaction: wait once, keeping this thread's events flowing.
        m_retryLoop.reset(new QEventLoop);
        m_retryPortPath = path;
        QTimer::singleShot(kOpenRetryDelayMs, Qt::PreciseTimer, this, &COMHandler256::retryOpen);
        m_retryLoop->exec();
        if (!m_port->isOpen()) {
            m_lastError = systemErrorText();
            return false;
        }
    }
    return true;
}

void COMHandler256::retryOpen()
{
    m_port->open(m_retryPortPath);
    if (m_retryLoop)
        m_retryLoop->exit(0);
}

bool COMHandler256::configurePort()
{
    if (!m_port->isOpen()) {
        m_lastError = QStringLiteral("Port handle is invalid");
        return false;
    }
    if (!m_port->readState()) {
        m_lastError = QStringLiteral("Cannot get COMMSTATE, error : %1").arg(systemErrorText());
        return false;
    }
    if (!m_port->readTimeouts()) {
        m_lastError = QStringLiteral("Cannot GET COMMTIMEOUTS, error : %1").arg(systemErrorText());
        return false;
    }
    if (!m_port->applyRawMode(kReadIntervalTimeoutMs)) {
        m_lastError = QStringLiteral("Cannot SET COMMTIMEOUTS, error : %1").arg(systemErrorText());
        return false;
    }
    qint64 lateSince = 0;
    if (lateAnswers().take(deviceKey(m_portPath), lateSince))
        settleLine(lateSince);
    return true;
}

void COMHandler256::settleLine(qint64 since)
{
    // The answer the last transaction gave up on may still be on its way: drain
    // the line until it has been quiet for a while, counting from the give-up or
    // the last byte seen, whichever is later.
    QElapsedTimer limit;
    limit.start();
    qint64 lastActivity = since;
    quint8 sink[256];
    while (monotonicMs() - lastActivity < kLateAnswerQuietMs) {
        const int waiting = m_port->bytesWaiting();
        if (waiting > 0) {
            m_port->read(sink, qMin(waiting, int(sizeof sink)));
            lastActivity = monotonicMs();
        }
        if (limit.elapsed() > kLateAnswerSettleLimitMs) {
            // A line that never falls quiet: leave the mark for the next transaction.
            lateAnswers().mark(deviceKey(m_portPath));
            return;
        }
        QThread::msleep(kReadPollIntervalMs);
    }
}

COMHandler256::Wait COMHandler256::waitForBytes(int n)
{
    QElapsedTimer timer;
    timer.start();
    // Wait for the queue instead of blocking in read(): the wait is bounded by
    // our limit, not by the line's inter-byte timeout, and ends as soon as the
    // answer is there (many devices at once on a busy machine lose no time to
    // sleeping past it).
    for (int waiting = m_port->bytesWaiting(); waiting < n; waiting = m_port->bytesWaiting()) {
        if (waiting < 0 || m_port->hungUp())
            return Wait::Failed;
        if (waiting > 0)
            QThread::msleep(1); // the rest of the answer is on its way
        else
            m_port->waitReadable(kReadPollIntervalMs);
        if (timer.elapsed() > kReadTimeoutMs)
            return Wait::TimedOut;
    }
    return Wait::Ready;
}

bool COMHandler256::readBytes(quint8* buffer, int n)
{
    switch (waitForBytes(n)) {
    case Wait::Ready:
        break;
    case Wait::Failed:
        // The device went away: say so now, with the system's reason.
        m_lastError = QStringLiteral("COM port read failed with error : %1").arg(systemErrorText());
        return false;
    case Wait::TimedOut:
        m_port->purge();
        lateAnswers().mark(deviceKey(m_portPath));
        m_lastError = QStringLiteral("COM port read failed by timeout");
        return false;
    }
    const qint64 got = m_port->read(buffer, n);
    if (got < 0) {
        const QString reason = systemErrorText();
        m_port->purge();
        m_lastError = QStringLiteral("COM port read failed with error : %1").arg(reason);
        return false;
    }
    if (got < n) {
        m_port->purge();
        lateAnswers().mark(deviceKey(m_portPath));
        m_lastError = QStringLiteral("COM port read failed by timeout");
        return false;
    }
    return true;
}

bool COMHandler256::writeBytes(const quint8* buffer, int n)
{
    int done = 0;
    while (done < n) {
        const int chunk = qMin(n - done, kWriteChunkSize);
        const qint64 written = m_port->write(buffer + done, chunk);
        // A part of a request may have reached the device: from here on it may have acted on it.
        m_requestSent = m_requestSent || written > 0;
        if (written != chunk) {
            m_lastError = QStringLiteral("Write failed with error : %1").arg(systemErrorText());
            return false;
        }
        done += chunk;
    }
    return true;
}

QString COMHandler256::systemErrorText() const
{
    return SerialLine::errorText(m_port->lastErrorCode());
}

bool COMHandler256::readAnswer(quint8* answer, int& size)
{
    size = 0;
    if (!readBytes(answer, kResponseStartSize))
        return false;
    size = kResponseStartSize;
    const int rest = deviceanswer::restSize(answer);
    if (rest > 0) {
        if (!readBytes(answer + size, rest))
            return false;
        size += rest;
    }
    return true;
}

bool COMHandler256::askOnce(const quint8* request, int requestSize, quint8* answer, int& size,
                            int expectedPayload)
{
    // An answer of another request (late, from an earlier exchange that gave
    // up) may stand in the line before ours: then drain until the line is
    // quiet and ask once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!writeBytes(request, requestSize))
            return false;
        QThread::msleep(kAnswerPauseMs);
        if (!readAnswer(answer, size))
            return false;
        if (!deviceanswer::isAnotherRequestsFrame(answer, size, expectedPayload))
            return true;
        if (attempt == 0)
            settleLine(monotonicMs());
    }
    m_outOfTurn = true;
    return true;
}

bool COMHandler256::exchangeGetInfo(quint8 index, DeviceInfo& info)
{
    quint8 request[kShortRequestSize] = {};
    putRequestHeader(request, kCommandGetInfo, kShortRequestSize);
    request[kGetInfoIndexOffset] = index;
    quint8 answer[kDataFrameSize] = {};
    int size = 0;
    m_outOfTurn = false;
    QElapsedTimer timer;
    timer.start();
    bool ok = askOnce(request, kShortRequestSize, answer, size, kGetInfoPayloadSize);
    if (ok) {
        ok = deviceanswer::decodeGetInfo(answer, size, index, info, m_lastError);
        if (!ok && m_outOfTurn)
            m_lastError = deviceanswer::outOfTurnText(m_lastError);
    }
    if (tracing())
        traceExchange("get-info", QByteArray(reinterpret_cast<const char*>(request), kShortRequestSize),
                      QByteArray(reinterpret_cast<const char*>(answer), size), ok, timer.nsecsElapsed());
    return ok;
}

bool COMHandler256::exchangeGetData(DataBlock& block)
{
    quint8 request[kShortRequestSize] = {};
    putRequestHeader(request, kCommandGetData, kShortRequestSize);
    request[kGetDataSubCommandOffset] = block.subCommand;
    putLe32(request + kGetDataAddressOffset, block.address);
    quint8 answer[kDataFrameSize] = {};
    int size = 0;
    m_outOfTurn = false;
    QElapsedTimer timer;
    timer.start();
    bool ok = askOnce(request, kShortRequestSize, answer, size, kGetDataPayloadSize);
    if (ok) {
        ok = deviceanswer::decodeGetData(answer, size, block, m_lastError);
        if (!ok && m_outOfTurn)
            m_lastError = deviceanswer::outOfTurnText(m_lastError);
    }
    if (tracing())
        traceExchange("get-data", QByteArray(reinterpret_cast<const char*>(request), kShortRequestSize),
                      QByteArray(reinterpret_cast<const char*>(answer), size), ok, timer.nsecsElapsed());
    return ok;
}

bool COMHandler256::exchangeProdSetData(const DataWrite& write)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray request;
    QByteArray received;
    const bool ok = sendProdSetData(write, request, received);
    if (tracing())
        traceExchange("set-data", request, received, ok, timer.nsecsElapsed());
    return ok;
}

bool COMHandler256::sendProdSetData(const DataWrite& write, QByteArray& request, QByteArray& received)
{
    const int size = write.data.size();
    request = QByteArray(kSetDataHeaderSize + size, '\0');
    auto* bytes = reinterpret_cast<quint8*>(request.data());
    putRequestHeader(bytes, kCommandProdSetData, quint16(size + kSetDataLengthBias));
    bytes[kSetDataSubCommandOffset] = write.subCommand;
    bytes[kSetDataChunkFlagOffset] = write.chunkFlag;
    putLe32(bytes + kSetDataAddressOffset, write.address);
    std::memcpy(bytes + kSetDataHeaderSize, write.data.constData(), size_t(size));
    if (!writeBytes(bytes, request.size()))
        return false;

    // Only the two acknowledgement bytes: whatever else comes is not part of this answer.
    quint8 answer[kResponseStartSize] = {};
    if (!readBytes(answer, kResponseStartSize))
        return false;
    received.append(reinterpret_cast<const char*>(answer), kResponseStartSize);
    if (deviceanswer::classifyStart(answer) == deviceanswer::Start::DataFrame &&
        waitForBytes(kDataFrameRestSize) == Wait::Ready) {
        // A whole data frame is no answer to a write: the late answer of an
        // earlier read. The write is not sent again; its acknowledgement follows.
        quint8 rest[kDataFrameRestSize];
        if (!readBytes(rest, kDataFrameRestSize))
            return false;
        received.append(reinterpret_cast<const char*>(rest), kDataFrameRestSize);
        if (!readBytes(answer, kResponseStartSize))
            return false;
        received.append(reinterpret_cast<const char*>(answer), kResponseStartSize);
    }
    return deviceanswer::decodeProdSetData(answer, kResponseStartSize, m_lastError);
}

bool COMHandler256::readInfo(QVector<DeviceInfo>& infos, QString& error, int first, int end)
{
    if (m_emulated) {
        for (int index = 0; index < kEmulatedInfoEntries; ++index) {
            DeviceInfo info;
            info.index = quint8(index);
            if (index < 3) {
                static const quint8 kFiller[4] = {0xEF, 0xBE, 0xAD, 0xDE};
                info.payload[0] = 0x0F;
                info.payload[1] = quint8(index);
                putLe32(info.payload + 2, quint32(10 * (index + 1)));
                for (int i = 6; i < kGetInfoPayloadSize; ++i)
                    info.payload[i] = kFiller[(i - 6) % 4];
            }
            infos.append(info);
        }
        return true;
    }
    if (!beginTransaction(error))
        return false;
    bool ok = openPort() && configurePort();
    for (int index = first; ok && index < end; ++index) {
        DeviceInfo info;
        ok = exchangeGetInfo(quint8(index), info);
        if (ok)
            infos.append(info);
    }
    return endTransaction(ok, error);
}

bool COMHandler256::readData(DataBlock& block, QString& error)
{
    if (!beginTransaction(error))
        return false;
    const bool ok = openPort() && configurePort() && exchangeGetData(block);
    return endTransaction(ok, error);
}

bool COMHandler256::writeData(const DataWrite& write, QString& error)
{
    if (write.data.size() > kMaxSetDataSize) {
        error = QStringLiteral("Data length error");
        return false;
    }
    if (!beginTransaction(error))
        return false;
    const bool ok = openPort() && configurePort() && exchangeProdSetData(write);
    return endTransaction(ok, error);
}
