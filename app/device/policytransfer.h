#pragma once

#include "device/deviceprotocol.h"
#include "policy/policyimage.h"

#include <QString>

#include <functional>

class COMHandler256;

// Moving the whole policy image between the tool and a device, on a handler the
// caller gives (its thread, its port). Shared by every front end.

constexpr int kPolicyImageBlocks = kPolicyImageSize / kDataBlockSize;

// Reads the 512 bytes in 16 GET_DATA blocks. On failure `image` keeps what was
// read and its untouched bytes; `error` holds the handler's text.
// `onBlock`, when given, hears of each block read (0-15); `stop`, when given,
// is asked before each block and ends the read there (false, "interrupted").
bool readPolicyImage(COMHandler256& handler, PolicyImage& image, QString& error,
                     const std::function<void(int block)>& onBlock = {}, const std::function<bool()>& stop = {});

// Index of the first 32-byte block in which the two images differ, -1 when equal.
int firstDifferingBlock(const PolicyImage& a, const PolicyImage& b);

// The line for an image read back that is not the one written.
QString verifyMismatchText(int block);
