#include "comhandler256.h"

#include "comportnamespace.h"
#include "cqtconfigmgr.h"
#include "serialdeviceenumerator.h"
#include "serialline.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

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

quint16 le16(const quint8* at)
{
    return quint16(at[0] | (at[1] << 8));
}

void putRequestHeader(quint8* request, quint8 command, quint16 length)
{
    request[0] = kRequestMarker;
    request[kRequestCommandOffset] = command;
    putLe16(request + kRequestLengthOffset, length);
}

} // namespace

COMHandler256::COMHandler256(QObject* parent) : QObject(parent), m_port(new SerialLine)
{
    connect(SerialDeviceEnumerator::instance(), &SerialDeviceEnumerator::hasChanged, this,
            &COMHandler256::onSerialListChanged);
}

COMHandler256::~COMHandler256() = default;

void COMHandler256::checkConnection()
{
    onSerialListChanged(SerialDeviceEnumerator::instance()->portNames());
}

void COMHandler256::onSerialListChanged(const QStringList& devList)
{
    if (CQTConfigMgr::emulateDevice()) {
        emit comConnected(true);
        return;
    }
    const int port = CQTConfigMgr::deviceCom();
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
    const int port = CQTConfigMgr::deviceCom();
    if (port < 1) {
        m_lastError = QStringLiteral("Device port number is invalid");
        return false;
    }
    const QString path = ComPortNamespace::portPath(port);
    if (!m_port->open(path)) {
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
    return true;
}

bool COMHandler256::readBytes(quint8* buffer, int n)
{
    QElapsedTimer timer;
    timer.start();
    // Poll the queue instead of blocking in read(): the wait is bounded by our
    // limit, not by the line's inter-byte timeout.
    while (m_port->bytesWaiting() < n) {
        QThread::msleep(kReadPollIntervalMs);
        if (timer.elapsed() > kReadTimeoutMs) {
            m_port->purge();
            m_lastError = QStringLiteral("COM port read failed by timeout");
            return false;
        }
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
        if (m_port->write(buffer + done, chunk) != chunk) {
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

bool COMHandler256::exchangeGetInfo(quint8 index, DeviceInfo& info)
{
    quint8 request[kShortRequestSize] = {};
    putRequestHeader(request, kCommandGetInfo, kShortRequestSize);
    request[kGetInfoIndexOffset] = index;
    if (!writeBytes(request, kShortRequestSize))
        return false;
    QThread::msleep(kAnswerPauseMs);

    quint8 frame[kDataFrameSize] = {};
    if (!readBytes(frame, kResponseStartSize))
        return false;
    info = DeviceInfo();
    info.index = index;
    if (frame[0] == kResponseAck) {
        info.ack = frame[1];
        return true;
    }
    if (frame[0] != kResponseData) {
        m_lastError = QStringLiteral("Invalid magic number detected in read stream value");
        return false;
    }
    if (!readDataFrameRest(frame, kGetInfoPayloadSize, "GET_INFO"))
        return false;
    std::memcpy(info.payload, frame + kDataFramePayloadOffset, kGetInfoPayloadSize);
    return true;
}

bool COMHandler256::readDataFrameRest(quint8* frame, int payloadSize, const char* structure)
{
    if (!readBytes(frame + kResponseStartSize, kDataFrameRestSize))
        return false;
    const int length = le16(frame + kDataFrameLengthOffset);
    if (length != payloadSize) {
        m_lastError = QStringLiteral("Invalid data length of %1 structure. Expected : %2 bytes, got %3 bytes")
                          .arg(QLatin1String(structure))
                          .arg(payloadSize)
                          .arg(length);
        return false;
    }
    return true;
}

bool COMHandler256::exchangeGetData(DataBlock& block)
{
    quint8 request[kShortRequestSize] = {};
    putRequestHeader(request, kCommandGetData, kShortRequestSize);
    request[kGetDataSubCommandOffset] = block.subCommand;
    putLe32(request + kGetDataAddressOffset, block.address);
    if (!writeBytes(request, kShortRequestSize))
        return false;
    QThread::msleep(kAnswerPauseMs);

    quint8 frame[kDataFrameSize] = {};
    if (!readBytes(frame, kResponseStartSize))
        return false;
    if (frame[0] == kResponseAck) {
        m_lastError = QStringLiteral("Error in request. Ack value: %1").arg(frame[1]);
        return false;
    }
    if (frame[0] != kResponseData) {
        m_lastError = QStringLiteral("Invalid magic number detected in read stream value");
        return false;
    }
    if (!readDataFrameRest(frame, kGetDataPayloadSize, "GET_DATA"))
        return false;
    std::memcpy(block.payload, frame + kDataFramePayloadOffset, kGetDataPayloadSize);
    return true;
}

bool COMHandler256::exchangeProdSetData(const DataWrite& write)
{
    const int size = write.data.size();
    QByteArray request(kSetDataHeaderSize + size, '\0');
    auto* bytes = reinterpret_cast<quint8*>(request.data());
    putRequestHeader(bytes, kCommandProdSetData, quint16(size + kSetDataLengthBias));
    bytes[kSetDataSubCommandOffset] = write.subCommand;
    bytes[kSetDataChunkFlagOffset] = write.chunkFlag;
    putLe32(bytes + kSetDataAddressOffset, write.address);
    std::memcpy(bytes + kSetDataHeaderSize, write.data.constData(), size_t(size));
    if (!writeBytes(bytes, request.size()))
        return false;

    quint8 answer[kResponseStartSize] = {};
    if (!readBytes(answer, kResponseStartSize))
        return false;
    if (answer[0] != kResponseAck) {
        m_lastError = QStringLiteral("Invalid magic number detected in COM response on PROD_SET_DATA");
        return false;
    }
    switch (answer[1]) {
    case kAckDataLengthError:
        m_lastError = QStringLiteral("Data length error");
        return false;
    case kAckAlreadyRegistered:
        m_lastError = QStringLiteral("ALREADY_REGISTERED detected in COM response on PROD_SET_DATA");
        return false;
    case kAckModeMismatch:
        m_lastError =
            QStringLiteral("Operation mode of your configuration tool is not compatible with device "
                           "operation mode. Call your system administarator.");
        return false;
    case kAckNotSupported:
        m_lastError =
            QStringLiteral("Connected device doesn't support the requested operation. Call your system "
                           "administarator.");
        return false;
    default:
        return true;
    }
}

bool COMHandler256::readInfo(QVector<DeviceInfo>& infos, QString& error, int first, int end)
{
    if (CQTConfigMgr::emulateDevice()) {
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
