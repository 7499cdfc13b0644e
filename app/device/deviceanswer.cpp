/*
 * Turns the raw bytes of a device answer into a decoded structure or an error text. The decoders
 * share one path: they check that the start bytes arrived, classify them, and let checkDataFrame
 * judge a data frame's size and length field before its payload is copied. An acknowledgement
 * means something else to each command: a result for GET_INFO, a failure for GET_DATA, and for
 * PROD_SET_DATA its value decides. Nothing is kept between calls; the refusal texts are shared
 * constants because isProdSetDataRefusal recognises a refusal by its text.
 */
#include "device/deviceanswer.h"

#include <cstring>

namespace deviceanswer {

namespace {

const QString kTruncated = QStringLiteral("COM port read failed by timeout");

// What the device says when it declines a PROD_SET_DATA.
const QString kDataLengthError = QStringLiteral("Data length error");
const QString kAlreadyRegistered =
    QStringLiteral("ALREADY_REGISTERED detected in COM response on PROD_SET_DATA");
const QString kModeMismatch =
    QStringLiteral("Operation mode of your configuration tool is not compatible with device "
                   "operation mode. Call your system administarator.");
const QString kNotSupported =
    QStringLiteral("Connected device doesn't support the requested operation. Call your system "
                   "administarator.");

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
        // For GET_INFO an acknowledgement is a valid answer. The entry is reset first, so no
        // payload of an earlier use stays beside the new ack value.
        info = DeviceInfo();
        info.index = index;
        info.ack = answer[1];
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

bool decodeProdSetData(const quint8* answer, int size, QString& error)
{
    if (size < kResponseStartSize) {
        error = kTruncated;
        return false;
    }
    if (answer[0] != kResponseAck) {
        error = QStringLiteral("Invalid magic number detected in COM response on PROD_SET_DATA");
        return false;
    }
    switch (answer[1]) {
    case kAckDataLengthError:
        error = kDataLengthError;
        return false;
    case kAckAlreadyRegistered:
        error = kAlreadyRegistered;
        return false;
    case kAckModeMismatch:
        error = kModeMismatch;
        return false;
    case kAckNotSupported:
        error = kNotSupported;
        return false;
    default:
        // 0x00, 0x02 and every value the table does not name count as accepted.
        return true;
    }
}

bool isProdSetDataRefusal(const QString& error)
{
    // Compares whole texts, so it must be given the error exactly as decodeProdSetData set it.
    // Once a prefix is added, a refusal looks like a failed line.
    return error == kDataLengthError || error == kAlreadyRegistered || error == kModeMismatch ||
           error == kNotSupported;
}

} // namespace deviceanswer
