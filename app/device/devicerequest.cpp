#include "device/devicerequest.h"

#include <cstring>

namespace devicerequest {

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

// A zeroed request of `size` bytes with its marker, command and length field.
QByteArray frame(int size, quint8 command, quint16 length)
{
    QByteArray request(size, '\0');
    auto* bytes = reinterpret_cast<quint8*>(request.data());
    bytes[0] = kRequestMarker;
    bytes[kRequestCommandOffset] = command;
    putLe16(bytes + kRequestLengthOffset, length);
    return request;
}

quint8* bytesOf(QByteArray& request)
{
    return reinterpret_cast<quint8*>(request.data());
}

} // namespace

QByteArray getInfo(quint8 index)
{
    QByteArray request = frame(kShortRequestSize, kCommandGetInfo, kShortRequestSize);
    bytesOf(request)[kGetInfoIndexOffset] = index;
    return request;
}

QByteArray getData(const DataBlock& block)
{
    QByteArray request = frame(kShortRequestSize, kCommandGetData, kShortRequestSize);
    quint8* bytes = bytesOf(request);
    bytes[kGetDataSubCommandOffset] = block.subCommand;
    putLe32(bytes + kGetDataAddressOffset, block.address);
    return request;
}

QByteArray prodSetData(const DataWrite& write)
{
    const int size = write.data.size();
    if (size > kMaxSetDataSize)
        return QByteArray();
    QByteArray request = frame(kSetDataHeaderSize + size, kCommandProdSetData, quint16(size + kSetDataLengthBias));
    quint8* bytes = bytesOf(request);
    bytes[kSetDataSubCommandOffset] = write.subCommand;
    bytes[kSetDataChunkFlagOffset] = write.chunkFlag;
    putLe32(bytes + kSetDataAddressOffset, write.address);
    if (size > 0)
        std::memcpy(bytes + kSetDataHeaderSize, write.data.constData(), size_t(size));
    return request;
}

} // namespace devicerequest
