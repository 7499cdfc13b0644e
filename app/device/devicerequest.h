#pragma once

#include "device/deviceprotocol.h"

#include <QByteArray>

// The requests the tool sends to the device, as bytes, apart from the port that
// carries them: the other side of deviceanswer. Every function is pure.
namespace devicerequest {

// GET_INFO for entry `index`: kShortRequestSize bytes.
QByteArray getInfo(quint8 index);

// GET_DATA for the block's sub-command and address: kShortRequestSize bytes.
QByteArray getData(const DataBlock& block);

// PROD_SET_DATA with the write's header fields and data: kSetDataHeaderSize
// bytes and the data. Empty when the data does not fit in one request
// (more than kMaxSetDataSize bytes).
QByteArray prodSetData(const DataWrite& write);

} // namespace devicerequest
