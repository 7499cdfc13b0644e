#pragma once

#include "device/deviceprotocol.h"

#include <QString>

// How one PROD_SET_DATA ended. Only an acknowledgement the device sent makes
// a refusal: a request the tool did not send, or a line that failed, is never
// taken for one, whatever its text.
struct WriteOutcome
{
    enum class Kind
    {
        Accepted,      // the device acknowledged the data
        DeviceRefused, // the device answered with a refusal acknowledgement (ack says which)
        LocalFailure,  // nothing was sent: the data does not fit in a request, or the handler was busy
        LineFailure    // the port, the line or the answer failed: whether the device took the data is unknown
    };

    Kind kind = Kind::LineFailure;
    quint8 ack = 0; // the device's acknowledgement value, when it sent one
    QString error;  // why it failed; empty when accepted

    bool accepted() const { return kind == Kind::Accepted; }
    bool deviceRefused() const { return kind == Kind::DeviceRefused; }
};

// Interpretation of the device's answers, apart from the port that carried them:
// the handler reads the two start bytes, asks what follows, reads it and hands
// the whole answer here. Every function takes what arrived and never reads
// past `size`.
namespace deviceanswer {

// What the two start bytes of an answer announce.
enum class Start
{
    Ack,       // 0x55: acknowledgement, byte 1 is its value, nothing follows
    DataFrame, // 0xAA: kDataFrameRestSize more bytes follow
    Invalid
};

Start classifyStart(const quint8* start);

// Bytes that still follow the two start bytes (0 for an acknowledgement or an invalid start).
int restSize(const quint8* start);

// A GET_INFO answer of `size` bytes (2, or kDataFrameSize for a data frame) for entry `index`.
bool decodeGetInfo(const quint8* answer, int size, quint8 index, DeviceInfo& info, QString& error);

// A GET_DATA answer of `size` bytes; on success the block's payload is filled.
bool decodeGetData(const quint8* answer, int size, DataBlock& block, QString& error);

// Whether a complete data frame is the answer of another request: its payload
// length is that of the other command's answer (a GET_DATA frame read for a
// GET_INFO request, or the other way round), as a late answer of an earlier,
// timed-out exchange would be.
bool isAnotherRequestsFrame(const quint8* answer, int size, int expectedPayload);

// The line for an answer that still did not belong to its request when asked once more.
QString outOfTurnText(const QString& detail);

// The answer to PROD_SET_DATA of `size` bytes, judged by its acknowledgement
// value: accepted, refused by the device (with the refusal's value and text),
// or no answer of the right shape (a line failure).
WriteOutcome decodeProdSetData(const quint8* answer, int size);

} // namespace deviceanswer
