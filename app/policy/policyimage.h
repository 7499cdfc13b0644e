#pragma once

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

class QStandardItemModel;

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

// One decoded slot: the seven field texts and, for a white list, the
// channel flags (true = mapped).
struct DecodedRule
{
    QStringList fields;
    QVector<bool> channels;
};

PolicyImageBuild buildPolicyImage(const QStandardItemModel* whiteList, const QStandardItemModel* blackList,
                                  int channelCount);

// Writes the rows of `list` into the slots at listOffset, row 0 first. Never
// writes past the fifth slot; returns false when rows were left out.
[[nodiscard]] bool encodeRuleList(PolicyImage& image, int listOffset, const QStandardItemModel* list,
                                  int channelCount);

quint16 policyImageChecksum(const PolicyImage& image);

// Decodes the five slots at listOffset, skipping empty ones. Channels beyond
// the 16th decode as not mapped.
QVector<DecodedRule> decodeRuleList(const PolicyImage& image, int listOffset, bool withChannels,
                                    int channelCount);
