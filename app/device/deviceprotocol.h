#pragma once

#include "policy/usbperipheral.h"

#include <QByteArray>
#include <QtGlobal>

// Frames, codes, addresses and records of the device's serial request/response
// protocol (GET_INFO, GET_DATA, PROD_SET_DATA). Multi-byte fields are little-endian.

// Request frame header: marker, command code, four zero bytes, 16-bit length field.
constexpr quint8 kRequestMarker = 0xAA;
constexpr int kRequestHeaderSize = 8;
constexpr int kRequestCommandOffset = 1;
constexpr int kRequestLengthOffset = 6;

constexpr quint8 kCommandGetInfo = 0x05;
constexpr quint8 kCommandGetData = 0x0D;
constexpr quint8 kCommandProdSetData = 0x0E;

// GET_INFO and GET_DATA requests are always 60 bytes, and say so in their length field.
constexpr int kShortRequestSize = 60;
constexpr int kGetInfoIndexOffset = 8;
constexpr int kGetDataSubCommandOffset = 8;
constexpr int kGetDataAddressOffset = 9;

// PROD_SET_DATA request: 16 header bytes, then the data; length field = data size + 8.
constexpr int kSetDataHeaderSize = 16;
constexpr int kSetDataSubCommandOffset = 8;
constexpr int kSetDataChunkFlagOffset = 9;
constexpr int kSetDataAddressOffset = 12;
constexpr int kSetDataLengthBias = 8;
constexpr int kMaxRequestSize = 4104;
constexpr int kMaxSetDataSize = kMaxRequestSize - kSetDataHeaderSize;

constexpr quint8 kSubCommandData = 0x11;
constexpr quint8 kChunkFlagFirst = 3;
constexpr quint8 kChunkFlagSecond = 2;

// Response: two bytes first; 0x55 is an acknowledgement (byte 1 = value, nothing
// follows), 0xAA a 60-byte data frame whose payload length sits at bytes 6-7.
constexpr int kResponseStartSize = 2;
constexpr quint8 kResponseAck = 0x55;
constexpr quint8 kResponseData = 0xAA;
constexpr int kDataFrameSize = 60;
constexpr int kDataFrameRestSize = kDataFrameSize - kResponseStartSize;
constexpr int kDataFrameLengthOffset = 6;
constexpr int kDataFramePayloadOffset = 8;

constexpr int kGetInfoPayloadSize = 18;
constexpr int kGetDataPayloadSize = 37;

// GET_DATA payload: five bytes the tool does not interpret, then 32 bytes of memory.
constexpr int kDataBlockPayloadOffset = 5;
constexpr int kDataBlockSize = 32;

// The upper four bits of GET_INFO entry 0's payload byte 6 give the channel count.
constexpr int kChannelCountByte = 6;
constexpr int kChannelCountShift = 4;

// Acknowledgement values of PROD_SET_DATA that mean failure.
constexpr quint8 kAckDataLengthError = 0x04;
constexpr quint8 kAckAlreadyRegistered = 0x18;
constexpr quint8 kAckModeMismatch = 0x19;
constexpr quint8 kAckNotSupported = 0x1A;

// Device memory the tool uses.
constexpr quint32 kPolicyImageAddress = 0x08008000;
constexpr quint32 kPolicyImageSecondHalfAddress = 0x08008100;
constexpr int kPolicyImageChunkSize = 256;
constexpr quint32 kDeviceRecordAddress = 0x2000AA00;
constexpr quint32 kInterfaceTableAddress = 0x2000AA40;

// Timing of one port transaction.
constexpr int kOpenRetryDelayMs = 2000;
constexpr int kAnswerPauseMs = 10; // after a GET_INFO or GET_DATA request, before reading
constexpr int kReadPollIntervalMs = 10;
constexpr int kReadTimeoutMs = 1000;
constexpr int kReadIntervalTimeoutMs = 5000;
constexpr int kWriteChunkSize = 60;
// After a transaction on a port timed out, the next one first waits until the
// line has been quiet this long (draining what arrives), but no longer than the limit.
constexpr int kLateAnswerQuietMs = 500;
constexpr int kLateAnswerSettleLimitMs = 3000;

// Number of synthetic GET_INFO entries reported under device emulation.
constexpr int kEmulatedInfoEntries = 32;

// One GET_INFO entry. The payload stays zero when the device acknowledged instead.
struct DeviceInfo
{
    quint8 index = 0;
    quint8 payload[kGetInfoPayloadSize] = {};
    quint8 ack = 0;
    bool acknowledged = false; // the device answered with an acknowledgement (ack), not the entry

    int channelCount() const { return payload[kChannelCountByte] >> kChannelCountShift; }
};

// One GET_DATA exchange: 32 bytes of memory at `address` land in payload[5..36].
struct DataBlock
{
    quint8 subCommand = kSubCommandData;
    quint32 address = 0;
    quint8 payload[kGetDataPayloadSize] = {};

    const quint8* memory() const { return payload + kDataBlockPayloadOffset; }
};

// One PROD_SET_DATA exchange.
struct DataWrite
{
    quint8 subCommand = kSubCommandData;
    quint32 address = 0;
    QByteArray data;
    quint8 chunkFlag = kChunkFlagFirst;
};
