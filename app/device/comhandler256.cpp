#include "device/comhandler256.h"

#include "device/deviceemulation.h"
#include "device/devicerequest.h"
#include "device/exchangetrace.h"
#include "device/lateanswers.h"
#include "device/portopen.h"
#include "platform/comportnamespace.h"
#include "platform/serialdeviceenumerator.h"
#include "platform/serialline.h"

#include <QElapsedTimer>
#include <QThread>

namespace {

QByteArray bytesOf(const quint8* bytes, int size)
{
    return QByteArray(reinterpret_cast<const char*>(bytes), size);
}

} // namespace

COMHandler256::COMHandler256(int port, bool emulated, QObject* parent)
    : QObject(parent),
      m_portNumber(port),
      m_emulation(emulated ? std::make_unique<DeviceEmulation>() : nullptr),
      m_port(new SerialLine)
{
}

COMHandler256::~COMHandler256() = default;

void COMHandler256::setPort(int port)
{
    if (port != m_portNumber)
        m_knownPath.clear();
    m_portNumber = port;
}

void COMHandler256::setTrace(Trace trace)
{
    ExchangeTrace::setCallback(std::move(trace));
}

void COMHandler256::traceExchange(const char* command, const QByteArray& sent, const QByteArray& received,
                                  bool ok, qint64 elapsedNs) const
{
    ExchangeTrace::record(m_portNumber, command, sent, received, ok ? QString() : m_lastError, elapsedNs);
}

void COMHandler256::checkConnection()
{
    onSerialListChanged(SerialDeviceEnumerator::instance()->portNames());
}

void COMHandler256::onSerialListChanged(const QStringList& devList)
{
    if (m_emulation) {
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
    m_deviceChanged = false;
    m_lateAck = false;
    m_ackDue = false;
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
            return openedHeldDevice();
        m_knownPath.clear();
    }
    const QString path = ComPortNamespace::portPath(port);
    m_portPath = path;
    if (m_port->open(path)) {
        m_knownPath = path;
        return openedHeldDevice();
    }
    // Nothing that is not a serial line turns into one by waiting.
    if (!m_port->notSerialReason().isEmpty()) {
        m_lastError =
            QStringLiteral("COM%1 is not a serial line (%2)").arg(port).arg(m_port->notSerialReason());
        return false;
    }
    if (!openRetryingOnce(*m_port, path, kOpenRetryDelayMs)) {
        m_lastError = systemErrorText();
        return false;
    }
    return openedHeldDevice();
}

void COMHandler256::holdDevice(const LineIdentity& expected)
{
    m_holdDevice = true;
    m_heldDevice = expected;
}

bool COMHandler256::openedHeldDevice()
{
    if (!m_holdDevice)
        return true;
    const LineIdentity& opened = m_port->identity();
    if (!m_heldDevice.isKnown()) {
        m_heldDevice = opened;
        return true;
    }
    if (opened == m_heldDevice)
        return true;
    // The name was re-pointed (an adapter re-enumerated, a link changed)
    // since the device was checked: what was judged there does not hold here.
    m_port->close();
    m_deviceChanged = true;
    m_lastError =
        QStringLiteral("The port COM%1 now leads to another device than the one checked (now %2; checked %3)")
            .arg(m_portNumber)
            .arg(opened.isKnown() ? opened.description : QStringLiteral("a device that cannot be identified"),
                 m_heldDevice.description);
    return false;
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
    LateAnswers::Mark late;
    if (LateAnswers::instance().take(LateAnswers::deviceKey(m_portPath), late)) {
        // An acknowledgement that did not come within the settle limit is taken as never coming.
        m_lateAck = late.ackOutstanding && LateAnswers::nowMs() - late.sinceMs < kLateAnswerSettleLimitMs;
        settleLine(late.sinceMs);
    }
    return true;
}

int COMHandler256::settleLine(qint64 sinceMs)
{
    // The answer the last transaction gave up on may still be on its way: drain
    // the line until it has been quiet for a while, counting from the give-up or
    // the last byte seen, whichever is later.
    QElapsedTimer limit;
    limit.start();
    qint64 lastActivity = sinceMs;
    int drained = 0;
    quint8 sink[256];
    while (LateAnswers::nowMs() - lastActivity < kLateAnswerQuietMs) {
        const int waiting = m_port->bytesWaiting();
        if (waiting > 0) {
            const qint64 got = m_port->read(sink, qMin(waiting, int(sizeof sink)));
            if (got > 0)
                drained += int(got);
            lastActivity = LateAnswers::nowMs();
        }
        if (drained >= kResponseStartSize)
            m_lateAck = false; // what was owed came (the device answers in order)
        if (limit.elapsed() > kLateAnswerSettleLimitMs) {
            // A line that never falls quiet: leave the mark for the next transaction.
            markLate(false);
            return drained;
        }
        QThread::msleep(kReadPollIntervalMs);
    }
    return drained;
}

void COMHandler256::markLate(bool ackOutstanding)
{
    LateAnswers::instance().mark(LateAnswers::deviceKey(m_portPath), ackOutstanding || m_lateAck);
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
        markLate(m_ackDue);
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
        markLate(m_ackDue);
        m_lastError = QStringLiteral("COM port read failed by timeout");
        return false;
    }
    return true;
}

bool COMHandler256::writeBytes(const QByteArray& bytes)
{
    const auto* buffer = reinterpret_cast<const quint8*>(bytes.constData());
    const int n = bytes.size();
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

bool COMHandler256::readStart(quint8* start, QByteArray& received)
{
    if (!readBytes(start, kResponseStartSize))
        return false;
    received.append(bytesOf(start, kResponseStartSize));
    const bool owed = m_lateAck && deviceanswer::classifyStart(start) == deviceanswer::Start::Ack;
    // Whatever this answer is, nothing owed comes after it: the device answers in order.
    m_lateAck = false;
    if (!owed)
        return true;
    // Most likely the acknowledgement a timed-out write was owed, with ours
    // behind it. When nothing follows, the owed one never came (or arrived
    // before the port was opened, which drops what waits) and this one is ours.
    if (waitForBytes(kResponseStartSize) == Wait::TimedOut)
        return true;
    if (!readBytes(start, kResponseStartSize))
        return false;
    received.append(bytesOf(start, kResponseStartSize));
    return true;
}

bool COMHandler256::readAnswer(quint8* answer, int& size, QByteArray& received)
{
    size = 0;
    if (!readStart(answer, received))
        return false;
    size = kResponseStartSize;
    const int rest = deviceanswer::restSize(answer);
    if (rest > 0) {
        if (!readBytes(answer + size, rest))
            return false;
        received.append(bytesOf(answer + size, rest));
        size += rest;
    }
    return true;
}

bool COMHandler256::askOnce(const QByteArray& request, quint8* answer, int& size, QByteArray& received,
                            int expectedPayload)
{
    // An answer of another request (late, from an earlier exchange that gave
    // up) may stand in the line before ours: then drain until the line is
    // quiet and ask once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!writeBytes(request))
            return false;
        QThread::msleep(kAnswerPauseMs);
        if (!readAnswer(answer, size, received))
            return false;
        if (!deviceanswer::isAnotherRequestsFrame(answer, size, expectedPayload))
            return true;
        if (attempt == 0)
            settleLine(LateAnswers::nowMs());
    }
    m_outOfTurn = true;
    return true;
}

bool COMHandler256::exchangeOnce(const char* command, const QByteArray& request, int expectedPayload,
                                 const std::function<bool(const quint8* answer, int size)>& decode)
{
    quint8 answer[kDataFrameSize] = {};
    int size = 0;
    QByteArray received;
    m_outOfTurn = false;
    QElapsedTimer timer;
    timer.start();
    bool ok = askOnce(request, answer, size, received, expectedPayload);
    if (ok) {
        ok = decode(answer, size);
        if (!ok && m_outOfTurn)
            m_lastError = deviceanswer::outOfTurnText(m_lastError);
    }
    if (ExchangeTrace::enabled())
        traceExchange(command, request, received, ok, timer.nsecsElapsed());
    return ok;
}

bool COMHandler256::exchangeGetInfo(quint8 index, DeviceInfo& info)
{
    return exchangeOnce("get-info", devicerequest::getInfo(index), kGetInfoPayloadSize,
                        [&](const quint8* answer, int size) {
                            return deviceanswer::decodeGetInfo(answer, size, index, info, m_lastError);
                        });
}

bool COMHandler256::exchangeGetData(DataBlock& block)
{
    return exchangeOnce("get-data", devicerequest::getData(block), kGetDataPayloadSize,
                        [&](const quint8* answer, int size) {
                            return deviceanswer::decodeGetData(answer, size, block, m_lastError);
                        });
}

bool COMHandler256::exchangeProdSetData(const QByteArray& request)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray received;
    const bool ok = sendProdSetData(request, received);
    if (ExchangeTrace::enabled())
        traceExchange("set-data", request, received, ok, timer.nsecsElapsed());
    return ok;
}

bool COMHandler256::sendProdSetData(const QByteArray& request, QByteArray& received)
{
    if (!writeBytes(request))
        return false;

    // Only acknowledgement bytes: whatever else comes is not part of this answer.
    // Before ours may stand the acknowledgement an earlier, timed-out write was
    // owed, or a whole data frame, the late answer of an earlier read (which is
    // no answer to a write). The write is not sent again; its acknowledgement follows.
    m_ackDue = true;
    quint8 answer[kDataFrameSize] = {};
    if (!readStart(answer, received))
        return false;
    if (deviceanswer::classifyStart(answer) == deviceanswer::Start::DataFrame &&
        waitForBytes(kDataFrameRestSize) == Wait::Ready) {
        if (!readBytes(answer + kResponseStartSize, kDataFrameRestSize))
            return false;
        received.append(bytesOf(answer + kResponseStartSize, kDataFrameRestSize));
        if (!readStart(answer, received))
            return false;
    }
    m_ackDue = false;
    m_lastWrite = deviceanswer::decodeProdSetData(answer, kResponseStartSize);
    m_lastError = m_lastWrite.error;
    return m_lastWrite.accepted();
}

bool COMHandler256::readInfo(QVector<DeviceInfo>& infos, QString& error, int first, int end)
{
    if (m_emulation) {
        m_emulation->readInfo(infos);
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

WriteOutcome COMHandler256::writeData(const DataWrite& write)
{
    m_lastWrite = WriteOutcome();
    const QByteArray request = devicerequest::prodSetData(write);
    QString error;
    if (request.isEmpty() || !beginTransaction(error)) {
        m_lastWrite.kind = WriteOutcome::Kind::LocalFailure;
        m_lastWrite.error = request.isEmpty() ? QStringLiteral("Data length error") : error;
        return m_lastWrite;
    }
    const bool ok = openPort() && configurePort() && exchangeProdSetData(request);
    endTransaction(ok, error);
    if (!ok && !m_lastWrite.deviceRefused()) {
        // No acknowledgement of the device's own: whatever failed, the line or its answer, says why.
        m_lastWrite.kind = WriteOutcome::Kind::LineFailure;
        m_lastWrite.ack = 0;
        m_lastWrite.error = error;
    }
    return m_lastWrite;
}

bool COMHandler256::writeData(const DataWrite& write, QString& error)
{
    const WriteOutcome outcome = writeData(write);
    if (!outcome.accepted())
        error = outcome.error;
    return outcome.accepted();
}
