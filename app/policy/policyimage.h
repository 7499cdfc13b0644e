#pragma once

#include <QString>
#include <array>

// The device's 512-byte policy block: format word, checksum, five 48-byte
// rule slots for the white list and five for the black list. Building and
// decoding are pure functions; they touch no port and no widget.

constexpr int kPolicyImageSize = 512;
constexpr int kPolicyFormatWord = 1;
constexpr int kPolicyChecksumOffset = 2;
constexpr int kWhiteListOffset = 32;
constexpr int kBlackListOffset = 272;
constexpr int kPolicySlotSize = 48;
constexpr int kPolicySlotsPerList = 5;
constexpr int kChannelMaskBits = 16;

// Offsets within one slot.
constexpr int kSlotState = 0;
constexpr int kSlotClass = 1;
constexpr int kSlotSubclass = 2;
constexpr int kSlotProtocol = 3;
constexpr int kSlotVendorId = 4;
constexpr int kSlotProductId = 6;
constexpr int kSlotDeviceBcd = 8;
constexpr int kSlotChannelMask = 10;
constexpr int kSlotSerial = 16;

constexpr quint8 kSlotPresent = 0x00;
constexpr quint8 kSlotEmpty = 0xFF;

using PolicyImage = std::array<quint8, kPolicyImageSize>;

// Result of building an image. `ok()` is false when a list holds more rules
// than the device has slots: the image then holds only the first five of
// that list and must not be written into a device.
struct [[nodiscard]] PolicyImageBuild
{
    PolicyImage image;
    int whiteListRules = 0;
    int blackListRules = 0;
    QString error;

    bool ok() const { return error.isEmpty(); }
};

quint16 policyImageChecksum(const PolicyImage& image);

// Whether the block is a policy at all: the format word, and words that sum
// to 0 with the checksum. An erased device (all 0xFF) holds none.
bool isPolicyBlock(const PolicyImage& image);

// The image's SHA-256 as lower-case hex: how reports, the audit trail and
// xrlctl name an image.
QByteArray policyImageSha256(const PolicyImage& image);

