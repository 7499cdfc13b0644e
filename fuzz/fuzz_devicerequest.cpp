/*
 * Builds requests with devicerequest from fuzzed fields and aborts on the first one whose size,
 * header, fields or padding differ from what went in, which the fuzzer records as a crash.
 * checkHeader covers the part all requests share, checkZeroFrom the unused tail of the short ones,
 * and the switch cases read their own fields back through le(). Sizes are compared before bytes
 * are read, so the checks themselves stay inside the request.
 */
#include "device/devicerequest.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Requests built from any fields, read back the way the device reads a frame:
// byte 0 picks the request (bits 0-1), bytes 1-4 the address, byte 5 the
// sub-command or entry index, byte 6 the chunk flag; the rest is a write's data.
// Every request must carry exactly its fields and say its own length.

namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Reads a little-endian number from its last byte down, so at[0] ends up lowest: the bytes 0x34
// 0x12 give 0x12 first and then 0x1234. Four bytes fill the result, so bytes must not exceed 4.
quint32 le(const quint8* at, int bytes)
{
    quint32 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

const quint8* bytesOf(const QByteArray& request)
{
    return reinterpret_cast<const quint8*>(request.constData());
}

// The header every request shares: marker, command, four zero bytes, length field.
void checkHeader(const QByteArray& request, quint8 command, int lengthField)
{
    const quint8* bytes = bytesOf(request);
    if (request.size() < kRequestHeaderSize || bytes[0] != kRequestMarker || bytes[kRequestCommandOffset] != command)
        fail("request without its marker or command");
    for (int i = kRequestCommandOffset + 1; i < kRequestLengthOffset; ++i) {
        if (bytes[i] != 0)
            fail("request header with a reserved byte set");
    }
    if (int(le(bytes + kRequestLengthOffset, 2)) != lengthField)
        fail("request with a wrong length field");
}

void checkZeroFrom(const QByteArray& request, int from)
{
    for (int i = from; i < request.size(); ++i) {
        if (request.at(i) != 0)
            fail("request padding not zero");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Seven bytes are the fixed fields; an input of just that size makes a write with no data.
    if (size < 7 || size > 1 << 14)
        return 0;
    const quint32 address = le(data + 1, 4);
    const quint8 field = data[5];
    const quint8 flag = data[6];
    switch (data[0] & 3) {
    case 0: {
        const QByteArray request = devicerequest::getInfo(field);
        if (request.size() != kShortRequestSize)
            fail("GET_INFO of the wrong size");
        checkHeader(request, kCommandGetInfo, kShortRequestSize);
        if (bytesOf(request)[kGetInfoIndexOffset] != field)
            fail("GET_INFO lost its entry index");
        checkZeroFrom(request, kGetInfoIndexOffset + 1);
        break;
    }
    case 1: {
        DataBlock block;
        block.subCommand = field;
        block.address = address;
        const QByteArray request = devicerequest::getData(block);
        if (request.size() != kShortRequestSize)
            fail("GET_DATA of the wrong size");
        checkHeader(request, kCommandGetData, kShortRequestSize);
        if (bytesOf(request)[kGetDataSubCommandOffset] != field ||
            le(bytesOf(request) + kGetDataAddressOffset, 4) != address)
            fail("GET_DATA lost its sub-command or address");
        checkZeroFrom(request, kGetDataAddressOffset + 4);
        break;
    }
    // Selector values 2 and 3 both land here, so writes get half of the choices.
    default: {
        DataWrite write;
        write.subCommand = field;
        write.address = address;
        write.chunkFlag = flag;
        write.data = QByteArray(reinterpret_cast<const char*>(data + 7), int(size - 7));
        // The division rounds down and the extra copy takes the total past the limit: with a limit
        // of 100 and 30 bytes of data, 4 copies make 120. Empty data stays empty, and qMax only
        // prevents a division by zero.
        if (data[0] & 4) // also data past what one request holds
            write.data = write.data.repeated(1 + kMaxSetDataSize / qMax(1, write.data.size()));
        const QByteArray request = devicerequest::prodSetData(write);
        // Data over the limit must give an empty request, which leaves nothing further to check.
        if (write.data.size() > kMaxSetDataSize) {
            if (!request.isEmpty())
                fail("PROD_SET_DATA built a request longer than the device takes");
            break;
        }
        if (request.size() != kSetDataHeaderSize + write.data.size() || request.size() > kMaxRequestSize)
            fail("PROD_SET_DATA of the wrong size");
        // The length field of a write counts the data plus a fixed bias, while the short requests
        // state their whole size.
        checkHeader(request, kCommandProdSetData, write.data.size() + kSetDataLengthBias);
        const quint8* bytes = bytesOf(request);
        if (bytes[kSetDataSubCommandOffset] != field || bytes[kSetDataChunkFlagOffset] != flag ||
            le(bytes + kSetDataAddressOffset, 4) != address)
            fail("PROD_SET_DATA lost a header field");
        for (int i = kSetDataChunkFlagOffset + 1; i < kSetDataAddressOffset; ++i) {
            if (bytes[i] != 0)
                fail("PROD_SET_DATA header padding not zero");
        }
        // Compares everything after the header at once, so lost, added or altered bytes all show.
        if (request.mid(kSetDataHeaderSize) != write.data)
            fail("PROD_SET_DATA changed its data");
        break;
    }
    }
    return 0;
}
