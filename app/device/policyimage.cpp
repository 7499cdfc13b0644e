/*
 * Converts the white and black rule lists to the fixed-size policy image and back.
 * buildPolicyImage fills the image with 0xFF, writes the format word, has encodeRuleList place one
 * slot per rule, and adds the checksum last because it covers everything else. decodeRuleList
 * walks the same slots the other way and looks at neither the format word nor the checksum.
 */
#include "policyimage.h"

#include "policylists.h"

#include <QStandardItemModel>
#include <QtEndian>

namespace {

// The offset counts bytes and is not range-checked: it and the next byte must lie in the image.
// The low byte goes first on any host, so 0x1234 is stored as 34 12.
void putWord(PolicyImage& image, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, image.data() + offset);
}

quint16 getWord(const PolicyImage& image, int offset)
{
    return qFromLittleEndian<quint16>(image.data() + offset);
}

void encodeRow(PolicyImage& image, int slotOffset, const QStandardItemModel* list, int row, int channelCount)
{
    using namespace policy;
    // Columns before ColSerial index this array directly. A cell without an item keeps the
    // defaults set here: number 0, a zero serial, channel not mapped.
    quint16 numbers[ColSerial] = {};
    QByteArray serial(kSerialBytes, '\0');
    QVector<bool> mapped(channelCount, false);

    // The last column is the description and is never sent to the device.
    const int lastEncoded = list->columnCount() - 2;
    for (int c = 0; c <= lastEncoded; ++c) {
        const QStandardItem* item = list->item(row, c);
        if (!item)
            continue;
        if (c < ColSerial) {
            numbers[c] = fieldToNumber(item->text(), c);
        } else if (c == ColSerial) {
            serial = serialToBytes(item->text());
        } else {
            const int channel = c - ColFirstMap;
            if (channel < channelCount)
                mapped[channel] = item->checkState() == Qt::Checked;
        }
    }

    // Bit i set means channel i+1 is not mapped; the mask has room for 16.
    quint16 mask = 0;
    // With four channels of which 1 and 3 are checked, channels 2 and 4 set bits 1 and 3, giving
    // 0x000A. Bits from channelCount upward stay 0, which reads back as mapped under a larger
    // count.
    for (int i = 0; i < qMin(channelCount, kChannelMaskBits); ++i) {
        if (!mapped.at(i))
            mask |= quint16(1u << i);
    }

    image[slotOffset + kSlotState] = kSlotPresent;
    image[slotOffset + kSlotClass] = quint8(numbers[ColClass]);
    image[slotOffset + kSlotSubclass] = quint8(numbers[ColSubclass]);
    image[slotOffset + kSlotProtocol] = quint8(numbers[ColProtocol]);
    putWord(image, slotOffset + kSlotVendorId, numbers[ColVendorId]);
    putWord(image, slotOffset + kSlotProductId, numbers[ColProductId]);
    putWord(image, slotOffset + kSlotDeviceBcd, numbers[ColDeviceBcd]);
    putWord(image, slotOffset + kSlotChannelMask, mask);
    std::copy(serial.constBegin(), serial.constEnd(), image.begin() + slotOffset + kSlotSerial);
}

QString tooManyRules(const QString& listName, int rules)
{
    return QStringLiteral("The %1 holds %2 rules; a device accepts at most %3 rules per list.")
        .arg(listName)
        .arg(rules)
        .arg(kPolicySlotsPerList);
}

} // namespace

// A null list writes nothing and succeeds. With too many rows the first kPolicySlotsPerList are
// still encoded, and false says the rest were left out.
bool encodeRuleList(PolicyImage& image, int listOffset, const QStandardItemModel* list, int channelCount)
{
    const int rows = list ? list->rowCount() : 0;
    for (int r = 0; r < qMin(rows, kPolicySlotsPerList); ++r)
        encodeRow(image, listOffset + kPolicySlotSize * r, list, r, channelCount);
    return rows <= kPolicySlotsPerList;
}

// Adds the little-endian words modulo 65536 and inverts the sum. If the other words add up to
// 0x1234, the 0xFFFF in the checksum field makes that 0x1233 and the result 0xEDCC; 0x1234 +
// 0xEDCC wraps to 0.
quint16 policyImageChecksum(const PolicyImage& image)
{
    quint16 sum = 0;
    for (int offset = 0; offset < kPolicyImageSize; offset += 2)
        sum = quint16(sum + getWord(image, offset));
    return quint16(~sum);
}

// A list that is too long does not stop the build: the image still gets its checksum and the
// counts show all rows, so callers must look at `error` before using it.
PolicyImageBuild buildPolicyImage(const QStandardItemModel* whiteList, const QStandardItemModel* blackList,
                                  int channelCount)
{
    PolicyImageBuild build;
    build.image.fill(0xFF);
    putWord(build.image, 0, kPolicyFormatWord);
    build.whiteListRules = whiteList ? whiteList->rowCount() : 0;
    build.blackListRules = blackList ? blackList->rowCount() : 0;

    QStringList errors;
    if (!encodeRuleList(build.image, kWhiteListOffset, whiteList, channelCount))
        errors << tooManyRules(QStringLiteral("white list"), build.whiteListRules);
    // Black-list slots carry no channel map: their mask is written as 0.
    if (!encodeRuleList(build.image, kBlackListOffset, blackList, 0))
        errors << tooManyRules(QStringLiteral("black list"), build.blackListRules);
    build.error = errors.join(QLatin1Char(' '));

    // Computed while bytes 2-3 still hold 0xFF 0xFF, so the finished image sums to 0.
    putWord(build.image, kPolicyChecksumOffset, policyImageChecksum(build.image));
    return build;
}

QVector<DecodedRule> decodeRuleList(const PolicyImage& image, int listOffset, bool withChannels,
                                    int channelCount)
{
    using namespace policy;
    QVector<DecodedRule> rules;
    // Empty slots are skipped, so a rule's index in the result can be lower than its slot number.
    for (int slot = 0; slot < kPolicySlotsPerList; ++slot) {
        const int base = listOffset + kPolicySlotSize * slot;
        if (image[base + kSlotState] == kSlotEmpty)
            continue;
        DecodedRule rule;
        rule.fields << numberToFieldText(image[base + kSlotClass], ColClass)
                    << numberToFieldText(image[base + kSlotSubclass], ColSubclass)
                    << numberToFieldText(image[base + kSlotProtocol], ColProtocol)
                    << numberToFieldText(getWord(image, base + kSlotVendorId), ColVendorId)
                    << numberToFieldText(getWord(image, base + kSlotProductId), ColProductId)
                    << numberToFieldText(getWord(image, base + kSlotDeviceBcd), ColDeviceBcd)
                    << serialFromBytes(reinterpret_cast<const char*>(image.data() + base + kSlotSerial));
        if (withChannels) {
            const quint16 mask = getWord(image, base + kSlotChannelMask);
            rule.channels.resize(qMax(channelCount, 0));
            // A clear bit means mapped: 0x000A over four channels gives true, false, true, false.
            // Channels beyond the mask come out unmapped, and testing i first keeps the shift in
            // range.
            for (int i = 0; i < rule.channels.size(); ++i)
                rule.channels[i] = i < kChannelMaskBits && !(mask & (1u << i));
        }
        rules << rule;
    }
    return rules;
}
