#include "device/deviceanswer.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Answers of a device (or of line noise) as the handler hands them over, of any
// length. Byte 0 picks what was asked (bits 0-1) and, for GET_INFO, the entry
// index (the other bits); the rest is the answer, which the decoders must never
// read past.

namespace {

enum Request
{
    GetInfo,
    GetData,
    ProdSetData,
    StartBytes
};

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

int payloadLength(const quint8* answer)
{
    return answer[kDataFrameLengthOffset] | (answer[kDataFrameLengthOffset + 1] << 8);
}

// An accepted data frame is complete and announces the payload the structure needs.
bool isDataFrame(const quint8* answer, int size, int payloadSize)
{
    return size >= kDataFrameSize && answer[0] == kResponseData && payloadLength(answer) == payloadSize;
}

bool isAck(const quint8* answer, int size)
{
    return size >= kResponseStartSize && answer[0] == kResponseAck;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    const quint8* answer = data + 1;
    const int answerSize = int(size - 1);
    QString error;

    switch (data[0] & 3) {
    case GetInfo: {
        const quint8 index = data[0] >> 2;
        DeviceInfo info;
        const bool ok = deviceanswer::decodeGetInfo(answer, answerSize, index, info, error);
        if (ok && !isAck(answer, answerSize) && !isDataFrame(answer, answerSize, kGetInfoPayloadSize))
            fail("GET_INFO accepted an answer that is neither an acknowledgement nor its data frame");
        if (ok && info.index != index)
            fail("GET_INFO lost the entry index");
        if (!ok && error.isEmpty())
            fail("GET_INFO refused without a reason");
        break;
    }
    case GetData: {
        DataBlock block;
        const bool ok = deviceanswer::decodeGetData(answer, answerSize, block, error);
        if (ok && !isDataFrame(answer, answerSize, kGetDataPayloadSize))
            fail("GET_DATA accepted an answer that is not its data frame");
        if (!ok && error.isEmpty())
            fail("GET_DATA refused without a reason");
        break;
    }
    case ProdSetData: {
        const WriteOutcome outcome = deviceanswer::decodeProdSetData(answer, answerSize);
        if (outcome.kind != WriteOutcome::Kind::LineFailure && !isAck(answer, answerSize))
            fail("PROD_SET_DATA took an answer that is not an acknowledgement for the device's");
        if (outcome.kind == WriteOutcome::Kind::LocalFailure)
            fail("PROD_SET_DATA called a device's answer a local failure");
        if (outcome.kind != WriteOutcome::Kind::LineFailure && outcome.ack != answer[1])
            fail("PROD_SET_DATA lost the acknowledgement value");
        if (outcome.accepted() != outcome.error.isEmpty())
            fail("PROD_SET_DATA refused without a reason, or gave one for an acceptance");
        break;
    }
    case StartBytes:
        // The handler asks only once both start bytes are there.
        if (answerSize >= kResponseStartSize) {
            const int rest = deviceanswer::restSize(answer);
            if (rest != (answer[0] == kResponseData ? kDataFrameRestSize : 0))
                fail("restSize does not match the start byte");
        }
        break;
    }
    return 0;
}
