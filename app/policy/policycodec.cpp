/*
 * Translates rule lists to and from JSON arrays and the 48-byte slots of the device image.
 * Encoding and decoding share the slot offsets, so a layout change must be made in both
 * directions. JSON keeps the field texts as typed and carries the descriptions; the image stores
 * numbers and serial bytes, so different spellings of one value come back alike and descriptions
 * are lost.
 */
#include "policy/policycodec.h"

#include "policy/fields.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QtEndian>

#include <algorithm>

namespace policy {

namespace {

const QString kKeyValues = QStringLiteral("values");
const QString kKeyChannels = QStringLiteral("channels");
const QString kKeyDescription = QStringLiteral("description");

// Stores the low byte first on any host: 0x1234 becomes 0x34, 0x12. The pointer arithmetic has no
// bounds check, so offset must be at most 510.
void putWord(PolicyImage& image, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, image.data() + offset);
}

quint16 getWord(const PolicyImage& image, int offset)
{
    return qFromLittleEndian<quint16>(image.data() + offset);
}

// slotOffset counts from the start of the image, not of the list. Slot bytes 12 to 15 are not
// written and keep what the caller filled in.
void encodeRule(PolicyImage& image, int slotOffset, const Rule& rule, int channelCount)
{
    quint16 numbers[ColSerial] = {};
    for (int c = 0; c < ColSerial; ++c)
        numbers[c] = fieldToNumber(rule.fields.value(c), c);
    const QByteArray serial = serialToBytes(rule.fields.value(ColSerial));

    // Bit i set means channel i+1 is not mapped; the mask has room for 16.
    quint16 mask = 0;
    // channelMask in policy.cpp does the same and must stay in step, or compare would disagree
    // with the image. A channel count of 0 skips the loop and leaves the mask 0.
    for (int i = 0; i < qMin(channelCount, kChannelMaskBits); ++i) {
        if (!rule.channels.value(i, false))
            mask |= quint16(1u << i);
    }

    image[slotOffset + kSlotState] = kSlotPresent;
    // One-byte cells keep the low eight bits, so a number of 0x123 would be stored as 0x23.
    // fieldProblems is the check for texts that do not fit.
    image[slotOffset + kSlotClass] = quint8(numbers[ColClass]);
    image[slotOffset + kSlotSubclass] = quint8(numbers[ColSubclass]);
    image[slotOffset + kSlotProtocol] = quint8(numbers[ColProtocol]);
    putWord(image, slotOffset + kSlotVendorId, numbers[ColVendorId]);
    putWord(image, slotOffset + kSlotProductId, numbers[ColProductId]);
    putWord(image, slotOffset + kSlotDeviceBcd, numbers[ColDeviceBcd]);
    putWord(image, slotOffset + kSlotChannelMask, mask);
    // The 32 serial bytes fill offsets 16 to 47, exactly to the slot's end. A longer array would
    // run into the next slot.
    std::copy(serial.constBegin(), serial.constEnd(), image.begin() + slotOffset + kSlotSerial);
}

} // namespace

QJsonArray rulesToJson(const QList<Rule>& rules, bool whiteList, int channelCount)
{
    QJsonArray entries;
    for (const Rule& rule : rules) {
        QJsonArray values;
        for (const QString& text : rule.fields.mid(0, kRuleFieldCount))
            values.append(text);
        QJsonObject entry;
        entry.insert(kKeyValues, values);
        entry.insert(kKeyDescription, rule.description);
        if (whiteList) {
            QJsonArray channels;
            // A short flag list is written short, not padded to the channel count.
            for (int i = 0; i < qMin(rule.channels.size(), channelCount); ++i)
                channels.append(rule.channels.at(i));
            entry.insert(kKeyChannels, channels);
        }
        entries.append(entry);
    }
    return entries;
}

QList<Rule> rulesFromJson(const QJsonArray& entries, bool whiteList)
{
    QList<Rule> rules;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        Rule rule;
        for (const QJsonValue& text : entry.value(kKeyValues).toArray())
            rule.fields << text.toString();
        // Black-list rules keep an empty channels vector, just as fromImage leaves it.
        if (whiteList) {
            for (const QJsonValue& flag : entry.value(kKeyChannels).toArray())
                rule.channels << flag.toBool(false);
        }
        rule.description = entry.value(kKeyDescription).toString();
        rules << rule;
    }
    return rules;
}

// Rule 2 of the black list goes to 272 + 48 * 2 = 368.
bool encodeRules(PolicyImage& image, int listOffset, const QList<Rule>& rules, int channelCount)
{
    for (int r = 0; r < qMin(rules.size(), kPolicySlotsPerList); ++r)
        encodeRule(image, listOffset + kPolicySlotSize * r, rules.at(r), channelCount);
    return rules.size() <= kPolicySlotsPerList;
}

// Skipping empty slots closes gaps: rules in slots 0 and 2 become list entries 0 and 1, so an
// index is not a slot number.
QList<Rule> decodeRules(const PolicyImage& image, int listOffset, bool withChannels, int channelCount)
{
    QList<Rule> rules;
    for (int slot = 0; slot < kPolicySlotsPerList; ++slot) {
        const int base = listOffset + kPolicySlotSize * slot;
        // Any state other than 0xFF counts as a rule, not just kSlotPresent.
        if (image[base + kSlotState] == kSlotEmpty)
            continue;
        Rule rule;
        rule.fields << numberToFieldText(image[base + kSlotClass], ColClass)
                    << numberToFieldText(image[base + kSlotSubclass], ColSubclass)
                    << numberToFieldText(image[base + kSlotProtocol], ColProtocol)
                    << numberToFieldText(getWord(image, base + kSlotVendorId), ColVendorId)
                    << numberToFieldText(getWord(image, base + kSlotProductId), ColProductId)
                    << numberToFieldText(getWord(image, base + kSlotDeviceBcd), ColDeviceBcd)
                    << serialFromBytes(reinterpret_cast<const char*>(image.data() + base + kSlotSerial));
        if (withChannels) {
            const quint16 mask = getWord(image, base + kSlotChannelMask);
            // A negative channel count gives no flags. Otherwise mask 0x000A with four channels
            // reads as true, false, true, false.
            rule.channels.resize(qMax(channelCount, 0));
            for (int i = 0; i < rule.channels.size(); ++i)
                rule.channels[i] = i < kChannelMaskBits && !(mask & (1u << i));
        }
        rules << rule;
    }
    return rules;
}

QString tooManyRulesText(bool whiteList, int rules)
{
    return QStringLiteral("The %1 holds %2 rules; a device accepts at most %3 rules per list.")
        .arg(whiteList ? QStringLiteral("white list") : QStringLiteral("black list"))
        .arg(rules)
        .arg(kPolicySlotsPerList);
}

} // namespace policy
