/*
 * Converts a policy between its value form, the JSON policy file and the 512-byte device image,
 * and compares two policies by what the device would see. A file passes through JSON parsing, size
 * checks on the raw lists, decoding into rules and field checks, and the caller's policy is
 * assigned only after the last of these. Going to the device, the image is always built in full,
 * and the refusal text travels beside it in the build result. Entries and slots are handled by the
 * codec, disk access by the file functions. Nothing but constants is kept between calls.
 */
#include "policy/policy.h"

#include "policy/policycodec.h"
#include "policy/policyfile.h"
#include "policy/fields.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtEndian>

namespace policy {

namespace {

const QString kKeyChannelCount = QStringLiteral("channelCount");
const QString kKeyWhitelist = QStringLiteral("whitelist");
const QString kKeyBlacklist = QStringLiteral("blacklist");
const QString kKeyValues = QStringLiteral("values");
const QString kKeyChannels = QStringLiteral("channels");

// Runs on the raw JSON, before rulesFromJson, which takes arrays of any length. An entry that is
// not an object reads as an empty one and passes. Only the first excess is reported, with a
// 1-based entry number.
bool checkList(const QJsonArray& entries, bool whiteList, int channelCount, QString& reason)
{
    const QString name = whiteList ? QStringLiteral("white list") : QStringLiteral("black list");
    for (int i = 0; i < entries.size(); ++i) {
        const QJsonObject entry = entries.at(i).toObject();
        if (entry.value(kKeyValues).toArray().size() > kFileValueCount) {
            reason = QStringLiteral("%1 entry %2 has more than %3 values")
                         .arg(name)
                         .arg(i + 1)
                         .arg(kFileValueCount);
            return false;
        }
        // Only too many flags are refused. With a channel count of 4, five flags fail, while three
        // pass and channel 4 then counts as not mapped.
        if (whiteList && entry.value(kKeyChannels).toArray().size() > channelCount) {
            reason = QStringLiteral("%1 entry %2 has more channels than the channel count %3")
                         .arg(name)
                         .arg(i + 1)
                         .arg(channelCount);
            return false;
        }
    }
    return true;
}

// What the device makes of a field text: its number, or for the serial number its 32 bytes.
QByteArray deviceField(const Rule& rule, int column)
{
    // value() gives an empty text for a column the rule does not have, so a short field list
    // compares like one padded with empty texts.
    const QString text = rule.fields.value(column);
    if (column == ColSerial)
        return serialToBytes(text);
    return QByteArray::number(fieldToNumber(text, column));
}

// The white-list channel mask as the image holds it: bit i set = channel i+1 not mapped.
quint16 channelMask(const Rule& rule, int channelCount)
{
    // Flags true, false, true, false with four channels set bits 1 and 3, giving 0x000A. Bits at
    // or above the channel count stay 0.
    quint16 mask = 0;
    for (int i = 0; i < qMin(channelCount, kChannelMaskBits); ++i) {
        if (!rule.channels.value(i, false))
            mask |= quint16(1u << i);
    }
    return mask;
}

// Pairs rules strictly by position and does not look for moved ones. Comparing A, B with X, A, B
// gives Changed at 0 and 1 and Extra at 2, provided the paired rules differ on the device.
void compareLists(const QList<Rule>& first, int firstChannels, const QList<Rule>& second, int secondChannels,
                  bool whiteList, QList<RuleDifference>& differences)
{
    for (int i = 0; i < qMax(first.size(), second.size()); ++i) {
        RuleDifference difference;
        difference.whiteList = whiteList;
        difference.index = i;
        // Past the end of one list there is no partner, so the rule is reported whole and both
        // column lists stay empty.
        if (i >= second.size()) {
            difference.kind = RuleDifference::Kind::Missing;
            difference.first = first.at(i);
            differences << difference;
            continue;
        }
        if (i >= first.size()) {
            difference.kind = RuleDifference::Kind::Extra;
            difference.second = second.at(i);
            differences << difference;
            continue;
        }
        const Rule& a = first.at(i);
        const Rule& b = second.at(i);
        for (int c = 0; c < kRuleFieldCount; ++c) {
            if (deviceField(a, c) != deviceField(b, c))
                difference.fieldColumns << c;
        }
        if (whiteList) {
            // Each mask uses its own policy's channel count. With counts 4 and 8, bits 4 to 7 are
            // 0 on the first side, so an unmapped channel 5 on the second is reported as index 4.
            const quint16 maskA = channelMask(a, firstChannels);
            const quint16 maskB = channelMask(b, secondChannels);
            for (int k = 0; k < kChannelMaskBits; ++k) {
                if ((maskA ^ maskB) & (1u << k))
                    difference.channelIndexes << k;
            }
        }
        if (difference.fieldColumns.isEmpty() && difference.channelIndexes.isEmpty())
            continue;
        difference.kind = RuleDifference::Kind::Changed;
        difference.first = a;
        difference.second = b;
        differences << difference;
    }
}

} // namespace

// Compares texts as typed, and the description too, so two rules can be unequal here and still
// give no entry in compare.
bool Rule::operator==(const Rule& other) const
{
    return fields == other.fields && channels == other.channels && description == other.description;
}

bool Policy::operator==(const Policy& other) const
{
    return channelCount == other.channelCount && whiteList == other.whiteList && blackList == other.blackList;
}

// The list is a function-local static, so the returned reference stays valid after the call and
// can serve as fromJson's default argument.
const QList<int>& acceptedChannelCounts()
{
    static const QList<int> counts{4, 8};
    return counts;
}

// QJsonObject keeps its keys sorted, so the order of the insert calls has no effect on the text.
QByteArray toJson(const Policy& policy)
{
    QJsonObject top;
    top.insert(kKeyChannelCount, policy.channelCount);
    top.insert(kKeyWhitelist, rulesToJson(policy.whiteList, true, policy.channelCount));
    top.insert(kKeyBlacklist, rulesToJson(policy.blackList, false, policy.channelCount));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// Stops at the first failing stage with reason set. The rules are gathered in a local value, so
// policy is unchanged whenever false is returned.
bool fromJson(const QByteArray& data, Policy& policy, QString& reason, const QList<int>& channelCounts)
{
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset);
        return false;
    }
    if (!json.isObject()) {
        reason = QStringLiteral("the file does not hold a JSON object");
        return false;
    }
    const QJsonObject top = json.object();
    // A missing count, a text or a fraction such as 4.5 becomes 0, which the default list of 4 and
    // 8 refuses.
    const int channelCount = top.value(kKeyChannelCount).toInt(0);
    if (!channelCounts.contains(channelCount)) {
        reason = QStringLiteral("unsupported channel count");
        return false;
    }
    // An absent list, or one that is not an array, reads as empty and is accepted.
    const QJsonArray whitelist = top.value(kKeyWhitelist).toArray();
    const QJsonArray blacklist = top.value(kKeyBlacklist).toArray();
    if (!checkList(whitelist, true, channelCount, reason) ||
        !checkList(blacklist, false, channelCount, reason))
        return false;

    Policy read;
    read.channelCount = channelCount;
    read.whiteList = rulesFromJson(whitelist, true);
    read.blackList = rulesFromJson(blacklist, false);
    // A value the device cannot hold would be changed on its way in: refused, not changed.
    const QStringList problems = fieldProblems(read);
    if (!problems.isEmpty()) {
        reason = problems.first();
        return false;
    }
    policy = read;
    return true;
}

// The parse runs only after a successful read, so a read error's reason is not overwritten.
bool readFile(const QString& path, Policy& policy, QString& reason)
{
    QByteArray data;
    return readPolicyFile(path, data, reason) && fromJson(data, policy, reason);
}

// The number of rules is not checked here or in fromJson: a file may hold more than five per list,
// and writeRefusal applies the device's limit.
bool writeFile(const QString& path, const Policy& policy, QString& reason)
{
    return writeFileDurably(path, toJson(policy), reason);
}

namespace {

QString ruleName(bool whiteList, int index)
{
    return (whiteList ? QStringLiteral("White-list rule %1") : QStringLiteral("Black-list rule %1")).arg(index + 1);
}

} // namespace

QStringList fieldProblems(const Policy& policy)
{
    QStringList problems;
    for (bool white : {true, false}) {
        const QList<Rule>& rules = white ? policy.whiteList : policy.blackList;
        for (int r = 0; r < rules.size(); ++r) {
            // Columns past the seventh are ignored and absent ones are not reported, so a rule
            // with no fields yields no problem.
            for (int c = 0; c < qMin(rules.at(r).fields.size(), int(kRuleFieldCount)); ++c) {
                const QString problem = fieldProblem(c, rules.at(r).fields.at(c));
                // A single arg call fills all four places in one pass, so a field text containing
                // "%4" is shown as typed. Chained calls would substitute into it.
                if (!problem.isEmpty())
                    problems << QStringLiteral("%1, %2 \"%3\": %4")
                                    .arg(ruleName(white, r), fieldName(c), rules.at(r).fields.at(c), problem);
            }
        }
    }
    return problems;
}

// Gives at most one line per rule, for its first such column. A line therefore does not rule out
// further columns of the same rule, but an empty result means there are none.
QStringList wildcardWarnings(const Policy& policy)
{
    QStringList warnings;
    for (bool white : {true, false}) {
        const QList<Rule>& rules = white ? policy.whiteList : policy.blackList;
        for (int r = 0; r < rules.size(); ++r) {
            // The bound stops before the serial number, which is stored as bytes and has no
            // all-ones number.
            for (int c = 0; c < qMin(rules.at(r).fields.size(), int(ColSerial)); ++c) {
                if (!meansAnyOnDevice(c, rules.at(r).fields.at(c)))
                    continue;
                const QString allOnes = fieldBits(c) == 8 ? QStringLiteral("FF") : QStringLiteral("FFFF");
                warnings << QStringLiteral("%1: %2 %3 means any %2 on the device")
                                .arg(ruleName(white, r), fieldName(c), allOnes);
                break; // once per rule
            }
        }
    }
    return warnings;
}

// Gathers every problem instead of stopping at the first: six white-list rules and one bad field
// give two sentences, joined by a space.
QString writeRefusal(const Policy& policy)
{
    QStringList errors = fieldProblems(policy);
    if (policy.whiteList.size() > kPolicySlotsPerList)
        errors << tooManyRulesText(true, policy.whiteList.size());
    if (policy.blackList.size() > kPolicySlotsPerList)
        errors << tooManyRulesText(false, policy.blackList.size());
    return errors.join(QLatin1Char(' '));
}

PolicyImageBuild toImage(const Policy& policy)
{
    PolicyImageBuild build;
    // Must come before the encoding: it marks all ten slots empty, so only used slots need
    // writing, and it leaves the checksum word at 0xFFFF until the sum is taken.
    build.image.fill(kSlotEmpty);
    qToLittleEndian<quint16>(kPolicyFormatWord, build.image.data());
    // These are the full list sizes, so they can exceed the five rules that the image holds.
    build.whiteListRules = policy.whiteList.size();
    build.blackListRules = policy.blackList.size();
    (void)encodeRules(build.image, kWhiteListOffset, policy.whiteList, policy.channelCount);
    // Black-list slots carry no channel map: their mask is written as 0.
    (void)encodeRules(build.image, kBlackListOffset, policy.blackList, 0);
    // Covers the lists that encodeRules cut short, which is why its return values can be dropped
    // above.
    build.error = writeRefusal(policy);

    // Computed while bytes 2-3 still hold 0xFF 0xFF, so the finished image sums to 0.
    qToLittleEndian<quint16>(policyImageChecksum(build.image), build.image.data() + kPolicyChecksumOffset);
    return build;
}

// The channel count comes from the caller because toImage stores none. The format word and
// checksum are not examined here.
Policy fromImage(const PolicyImage& image, int channelCount)
{
    Policy policy;
    policy.channelCount = channelCount;
    policy.whiteList = decodeRules(image, kWhiteListOffset, true, channelCount);
    policy.blackList = decodeRules(image, kBlackListOffset, false, channelCount);
    return policy;
}

QList<RuleDifference> compare(const Policy& a, const Policy& b)
{
    QList<RuleDifference> differences;
    compareLists(a.whiteList, a.channelCount, b.whiteList, b.channelCount, true, differences);
    compareLists(a.blackList, a.channelCount, b.blackList, b.channelCount, false, differences);
    return differences;
}

} // namespace policy
