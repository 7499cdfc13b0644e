#include "device/deviceanswer.h"

#include <cstring>

namespace deviceanswer {

namespace {

const QString kTruncated = QStringLiteral("COM port read failed by timeout");

// Low byte first, whatever the host's byte order: the bytes 0x34 0x12 give 0x1234.
quint16 le16(const quint8* at)
{
    return quint16(at[0] | (at[1] << 8));
}

// Checks a complete data frame's payload length against what the structure needs.
bool checkDataFrame(const quint8* answer, int size, int payloadSize, const char* structure, QString& error)
{
    // Size comes before the length field: a frame cut short is reported as a timeout, and its
    // length bytes, which may not have arrived, are not looked at.
    if (size < kDataFrameSize) {
        error = kTruncated;
        return false;
    }
    const int length = le16(answer + kDataFrameLengthOffset);
    if (length != payloadSize) {
        error = QStringLiteral("Invalid data length of %1 structure. Expected : %2 bytes, got %3 bytes")
                    .arg(QLatin1String(structure))
                    .arg(payloadSize)
                    .arg(length);
        return false;
    }
    return true;
}

} // namespace

Start classifyStart(const quint8* start)
{
    if (start[0] == kResponseAck)
        return Start::Ack;
    if (start[0] == kResponseData)
        return Start::DataFrame;
    return Start::Invalid;
}

int restSize(const quint8* start)
{
    // An invalid start gives 0 as well, so no time is spent waiting for bytes that nothing
    // announced; the decoder then reports the bad start.
    return classifyStart(start) == Start::DataFrame ? kDataFrameRestSize : 0;
}

bool decodeGetInfo(const quint8* answer, int size, quint8 index, DeviceInfo& info, QString& error)
{
    if (size < kResponseStartSize) {
        error = kTruncated;
        return false;
    }
    switch (classifyStart(answer)) {
    case Start::Ack:
        info = DeviceInfo();
        info.index = index;
        info.ack = answer[1];
        info.acknowledged = true;
        return true;
    case Start::DataFrame:
        if (!checkDataFrame(answer, size, kGetInfoPayloadSize, "GET_INFO", error))
            return false;
        info = DeviceInfo();
        info.index = index;
        std::memcpy(info.payload, answer + kDataFramePayloadOffset, kGetInfoPayloadSize);
        return true;
    case Start::Invalid:
        break;
    }
    error = QStringLiteral("Invalid magic number detected in read stream value");
    return false;
}

bool decodeGetData(const quint8* answer, int size, DataBlock& block, QString& error)
{
    if (size < kResponseStartSize) {
        error = kTruncated;
        return false;
    }
    switch (classifyStart(answer)) {
    case Start::Ack:
        // An acknowledgement in place of the block means there is no data, so this is a failure
        // and the block's payload keeps its old contents.
        error = QStringLiteral("Error in request. Ack value: %1").arg(answer[1]);
        return false;
    case Start::DataFrame:
        if (!checkDataFrame(answer, size, kGetDataPayloadSize, "GET_DATA", error))
            return false;
        std::memcpy(block.payload, answer + kDataFramePayloadOffset, kGetDataPayloadSize);
        return true;
    case Start::Invalid:
        break;
    }
    error = QStringLiteral("Invalid magic number detected in read stream value");
    return false;
}

bool isAnotherRequestsFrame(const quint8* answer, int size, int expectedPayload)
{
    if (size < kDataFrameSize || classifyStart(answer) != Start::DataFrame)
        return false;
    const int length = le16(answer + kDataFrameLengthOffset);
    // Only two payload lengths are known here, so whichever was not expected is the other
    // command's. A frame with neither length is not out of turn; it is left to the decoder's
    // length error.
    const int other = expectedPayload == kGetInfoPayloadSize ? kGetDataPayloadSize : kGetInfoPayloadSize;
    return length == other;
}

QString outOfTurnText(const QString& detail)
{
    return QStringLiteral("The device answered out of turn: it sent the answer of another request (%1)").arg(detail);
}

WriteOutcome decodeProdSetData(const quint8* answer, int size)
{
    WriteOutcome outcome;
    if (size < kResponseStartSize) {
        outcome.error = kTruncated;
        return outcome;
    }
    if (answer[0] != kResponseAck) {
        outcome.error = QStringLiteral("Invalid magic number detected in COM response on PROD_SET_DATA");
        return outcome;
    }
    outcome.ack = answer[1];
    outcome.kind = WriteOutcome::Kind::DeviceRefused;
    switch (answer[1]) {
    case kAckDataLengthError:
        outcome.error = QStringLiteral("Data length error");
        break;
    case kAckAlreadyRegistered:
        outcome.error = QStringLiteral("ALREADY_REGISTERED detected in COM response on PROD_SET_DATA");
        break;
    case kAckModeMismatch:
        outcome.error = QStringLiteral("Operation mode of your configuration tool is not compatible with device "
                                       "operation mode. Call your system administarator.");
        break;
    case kAckNotSupported:
        outcome.error = QStringLiteral("Connected device doesn't support the requested operation. Call your "
                                       "system administarator.");
        break;
    default:
        // 0x00, 0x02 and every value the table does not name count as accepted.
        outcome.kind = WriteOutcome::Kind::Accepted;
        break;
    }
    return outcome;
}

} // namespace deviceanswer
