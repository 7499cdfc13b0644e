/*
 * Converts one rule list between three forms: Rule objects in memory, an array of JSON objects,
 * and fixed-size slots in a device image. The two directions differ in strictness: writing cuts a
 * list to what the target can hold and fills gaps, while reading JSON stops at the first entry it
 * cannot take. Channel flags switch sense on the way, since true in memory and in JSON means
 * mapped but a set bit in the image means not mapped. Nothing is remembered between calls; callers
 * supply the list's offset and the channel count each time.
 */
#include "policy/policycodec.h"

#include "policy/fields.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QtEndian>

#include <algorithm>

namespace policy {

namespace {

// The writer, the reader and its typo check share these keys, so changing one changes the file
// format in both directions.
const QString kKeyValues = QStringLiteral("values");
const QString kKeyChannels = QStringLiteral("channels");
const QString kKeyDescription = QStringLiteral("description");

// Words are little-endian in the image whatever the host's byte order. The caller must leave two
// bytes of room at the offset.
void putWord(PolicyImage& image, int offset, quint16 value)
{
    qToLittleEndian<quint16>(value, image.data() + offset);
}

quint16 getWord(const PolicyImage& image, int offset)
{
    return qFromLittleEndian<quint16>(image.data() + offset);
}

// Fills one slot, whose slotOffset counts from the start of the image. The columns before
// ColSerial are numeric and convert in one loop; the serial number is bytes and goes its own way.
void encodeRule(PolicyImage& image, int slotOffset, const Rule& rule, int channelCount)
{
    quint16 numbers[ColSerial] = {};
    // value() yields an empty text for a column the rule lacks, so a short rule does not index
    // past its end.
    for (int c = 0; c < ColSerial; ++c)
        numbers[c] = fieldToNumber(rule.fields.value(c), c);
    const QByteArray serial = serialToBytes(rule.fields.value(ColSerial));

    // Bit i set means channel i+1 is not mapped; the mask has room for 16.
    quint16 mask = 0;
    // With channelCount 4 and flags true, false, true, bits 1 and 3 are set (channel 2 is off,
    // channel 4 has no flag), giving 0x000A. Bits from channelCount up stay clear, so decoding
    // with a larger count shows those channels as mapped.
    for (int i = 0; i < qMin(channelCount, kChannelMaskBits); ++i) {
        if (!rule.channels.value(i, false))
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

} // namespace

QJsonArray rulesToJson(const QList<Rule>& rules, bool whiteList, int channelCount)
{
    QJsonArray entries;
    for (const Rule& rule : rules) {
        QJsonArray values;
        // mid() cuts extra fields but does not pad: a rule with fewer than kRuleFieldCount fields
        // gives a shorter array, which rulesFromJson refuses.
        for (const QString& text : rule.fields.mid(0, kRuleFieldCount))
            values.append(text);
        QJsonObject entry;
        entry.insert(kKeyValues, values);
        entry.insert(kKeyDescription, rule.description);
        if (whiteList) {
            QJsonArray channels;
            // Flags are cut to channelCount but not filled up to it; the reader accepts a shorter
            // array.
            for (int i = 0; i < qMin(rule.channels.size(), channelCount); ++i)
                channels.append(rule.channels.at(i));
            entry.insert(kKeyChannels, channels);
        }
        entries.append(entry);
    }
    return entries;
}

namespace {

QString listRuleName(bool whiteList, int index)
{
    // Indexes count from 0, the names users see from 1.
    return (whiteList ? QStringLiteral("White-list rule %1") : QStringLiteral("Black-list rule %1")).arg(index + 1);
}

// What a JSON value is, in a refusal.
QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("true/false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    // Undefined, which QJsonObject::value() returns for an absent key, ends up here and reads as
    // "missing".
    default:
        break;
    }
    return QStringLiteral("missing");
}

} // namespace

// Stops at the first refusal, leaving in `rules` the entries accepted before it, so a caller must
// not use the list after false. Warnings are appended to what the caller passed in, and `reason`
// is written only on a refusal.
bool rulesFromJson(const QJsonArray& entries, bool whiteList, int channelCount, QList<Rule>& rules,
                   QString& reason, QStringList& warnings)
{
    static const QStringList known{kKeyChannels, kKeyDescription, kKeyValues};
    rules.clear();
    for (int i = 0; i < entries.size(); ++i) {
        const QString name = listRuleName(whiteList, i);
        if (!entries.at(i).isObject()) {
            reason = QStringLiteral("%1 is %2, not an object").arg(name, jsonTypeName(entries.at(i)));
            return false;
        }
        const QJsonObject entry = entries.at(i).toObject();
        // Keys are checked before contents, so a misspelt "vaules" is reported as a typo instead
        // of as missing "values".
        for (auto it = entry.constBegin(); it != entry.constEnd(); ++it) {
            if (known.contains(it.key()))
                continue;
            const QString meant = similarKey(it.key(), known);
            if (!meant.isEmpty()) {
                // Passing all texts to one arg() call replaces the placeholders in a single pass,
                // so a key that itself contains "%3" is shown as written.
                reason = QStringLiteral("%1: unknown key %2: did you mean %3?").arg(name, it.key(), meant);
                return false;
            }
            warnings << QStringLiteral("%1: unknown key %2 is ignored").arg(name, it.key());
        }

        Rule rule;
        const QJsonValue values = entry.value(kKeyValues);
        if (!values.isArray() || values.toArray().size() != kRuleFieldCount) {
            reason = values.isArray()
                         ? QStringLiteral("%1: \"values\" holds %2 entries; a rule has exactly %3 (class, subclass, "
                                          "protocol, vendor ID, product ID, device release, serial number)")
                               .arg(name)
                               .arg(values.toArray().size())
                               .arg(kRuleFieldCount)
                         : QStringLiteral("%1: \"values\" is %2, not an array of %3 texts")
                               .arg(name, jsonTypeName(values))
                               .arg(kRuleFieldCount);
            return false;
        }
        const QJsonArray texts = values.toArray();
        for (int c = 0; c < kRuleFieldCount; ++c) {
            if (!texts.at(c).isString()) {
                reason = QStringLiteral("%1, %2: is %3, not a text (\"*\" for any)")
                             .arg(name, fieldName(c), jsonTypeName(texts.at(c)));
                return false;
            }
            rule.fields << texts.at(c).toString();
        }

        const QJsonValue channels = entry.value(kKeyChannels);
        if (!whiteList && !channels.isUndefined()) {
            // The image has no channel map for a blocking rule: whatever the
            // flags say, it blocks on every channel.
            warnings << QStringLiteral("%1: \"channels\" is ignored; a black-list rule blocks on every channel")
                            .arg(name);
        }
        // Absent or short "channels" are accepted: encodeRule treats each flag not given as not
        // mapped. An explicit null is not absent and is refused.
        if (whiteList && !channels.isUndefined()) {
            if (!channels.isArray()) {
                reason = QStringLiteral("%1: \"channels\" is %2, not an array of true/false flags")
                             .arg(name, jsonTypeName(channels));
                return false;
            }
            const QJsonArray flags = channels.toArray();
            if (flags.size() > channelCount) {
                reason = QStringLiteral("%1 has more channels than the channel count %2").arg(name).arg(channelCount);
                return false;
            }
            for (int k = 0; k < flags.size(); ++k) {
                if (!flags.at(k).isBool()) {
                    reason = QStringLiteral("%1, channel %2: is %3, not true or false")
                                 .arg(name)
                                 .arg(k + 1)
                                 .arg(jsonTypeName(flags.at(k)));
                    return false;
                }
                rule.channels << flags.at(k).toBool();
            }
        }

        const QJsonValue description = entry.value(kKeyDescription);
        // A missing description becomes an empty text through toString() below; null is refused
        // like any other wrong type.
        if (!description.isUndefined() && !description.isString()) {
            reason = QStringLiteral("%1: \"description\" is %2, not a text").arg(name, jsonTypeName(description));
            return false;
        }
        rule.description = description.toString();

        rules << rule;
    }
    return true;
}

namespace {

// Levenshtein distance kept in a single row: after pass i, row[j] is the cost of turning the first
// i characters of a into the first j of b. Swapped neighbours cost two, so "vaules" to "values" is
// 2.
int editDistance(const QString& a, const QString& b)
{
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's value one column to the left, which the loop overwrites before
        // the next column needs it.
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[j];
            row[j] = qMin(qMin(row[j] + 1, row[j - 1] + 1), diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1));
            diagonal = above;
        }
    }
    return row[b.size()];
}

QString folded(const QString& key)
{
    QString out = key.toLower();
    out.remove(QLatin1Char('_'));
    out.remove(QLatin1Char('-'));
    return out;
}

} // namespace

QString similarKey(const QString& key, const QStringList& known)
{
    // Exact matches are ruled out over the whole list first; otherwise a valid key could be
    // reported as a misspelling of a similar one earlier in it.
    for (const QString& k : known) {
        if (key == k)
            return QString();
    }
    for (const QString& k : known) {
        // The first key within the limit wins, not the nearest, so the order of `known` matters.
        // "Chanels" folds to "chanels", one letter from "channels".
        if (folded(key) == folded(k) || editDistance(folded(key), folded(k)) <= 2)
            return k;
    }
    return QString();
}

// Slots after the last rule are not touched, so the image must come in with them empty or
// decodeRules will return their old contents. An overlong list still has its first rules written
// before false is returned.
bool encodeRules(PolicyImage& image, int listOffset, const QList<Rule>& rules, int channelCount)
{
    for (int r = 0; r < qMin(rules.size(), kPolicySlotsPerList); ++r)
        encodeRule(image, listOffset + kPolicySlotSize * r, rules.at(r), channelCount);
    return rules.size() <= kPolicySlotsPerList;
}

QList<Rule> decodeRules(const PolicyImage& image, int listOffset, bool withChannels, int channelCount)
{
    QList<Rule> rules;
    for (int slot = 0; slot < kPolicySlotsPerList; ++slot) {
        const int base = listOffset + kPolicySlotSize * slot;
        // Any state but kSlotEmpty counts as a rule. Gaps close up: rules in slots 0 and 3 become
        // rules 0 and 1, and encoding them again puts them in slots 0 and 1.
        if (image[base + kSlotState] == kSlotEmpty)
            continue;
        Rule rule;
        // The order must follow the Col constants, because encodeRule looks fields up by those
        // indexes.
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
