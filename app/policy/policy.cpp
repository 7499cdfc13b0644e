/*
 * Carries a policy between its three forms, the value in memory, the JSON text of a file and the
 * device's image, and decides what may pass from one to the next. Reading goes from readFile
 * through fromJson, which hands the policy over once its checks have passed; writing goes through
 * fieldProblems before toJson. toImage builds the image even for a policy that writeRefusal
 * objects to and carries the objection in its error. compare sets two policies side by side, while
 * compareWithDevice turns the file into an image first and compares what both images hold. The
 * functions keep no changing state between calls.
 */
#include "policy/policy.h"

#include "policy/policycodec.h"
#include "policy/policyfile.h"
#include "policy/admission.h"
#include "policy/devicecontent.h"
#include "policy/fields.h"
#include "policy/hints.h"
#include "policy/jsonkeys.h"

#include <QCoreApplication>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QtEndian>

namespace policy {

namespace {

const QString kKeyChannelCount = QStringLiteral("channelCount");
const QString kKeyWhitelist = QStringLiteral("whitelist");
const QString kKeyBlacklist = QStringLiteral("blacklist");

// What the device makes of a field text: its number, or for the serial number its 32 bytes.
QByteArray deviceField(const Rule& rule, int column)
{
    // value() gives an empty text for a rule with too few fields, so short rules can be compared
    // too. Texts that encode alike come out equal: "FF" and "*" in the class column both become
    // "255".
    const QString text = rule.fields.value(column);
    if (column == ColSerial)
        return serialToBytes(text);
    return QByteArray::number(fieldToNumber(text, column));
}

// The white-list channel mask as the image holds it: bit i set = channel i+1 not mapped.
quint16 channelMask(const Rule& rule, int channelCount)
{
    quint16 mask = 0;
    // With 4 channels and the flags true, false, true, false, bits 1 and 3 are set and the mask is
    // 0x000A. A flag the rule lacks counts as not mapped, and bits past the channel count stay 0.
    for (int i = 0; i < qMin(channelCount, kChannelMaskBits); ++i) {
        if (!rule.channels.value(i, false))
            mask |= quint16(1u << i);
    }
    return mask;
}

// Rules are paired by place, not by likeness: a rule inserted at the front of one list makes the
// later pairs compare shifted. Once one list has ended, each remaining rule of the other is
// reported whole, as Missing or Extra.
void compareLists(const QList<Rule>& first, int firstChannels, const QList<Rule>& second, int secondChannels,
                  bool whiteList, QList<RuleDifference>& differences)
{
    for (int i = 0; i < qMax(first.size(), second.size()); ++i) {
        RuleDifference difference;
        difference.whiteList = whiteList;
        difference.index = i;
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
            const quint16 maskA = channelMask(a, firstChannels);
            const quint16 maskB = channelMask(b, secondChannels);
            for (int k = 0; k < kChannelMaskBits; ++k) {
                // The XOR leaves a bit where the masks disagree: 0x000A against 0x000E leaves bit
                // 2, which is channel 3.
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

// Compares the texts as typed, so "03" and "3" are unequal here although compare() finds no
// difference between them.
bool Rule::operator==(const Rule& other) const
{
    return fields == other.fields && channels == other.channels && description == other.description;
}

bool Policy::operator==(const Policy& other) const
{
    return channelCount == other.channelCount && whiteList == other.whiteList && blackList == other.blackList;
}

const QList<int>& acceptedChannelCounts()
{
    static const QList<int> counts{4, 8};
    return counts;
}

QByteArray toJson(const Policy& policy)
{
    // QJsonObject keeps its keys sorted, so the order of the inserts below does not set the order
    // in the file.
    QJsonObject top;
    top.insert(kKeyChannelCount, policy.channelCount);
    top.insert(kKeyWhitelist, rulesToJson(policy.whiteList, true, policy.channelCount));
    top.insert(kKeyBlacklist, rulesToJson(policy.blackList, false, policy.channelCount));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

// policy and warnings are assigned only at the very end, so a refused file leaves the caller's
// values as they were. The channel count is settled before the lists because rulesFromJson needs
// it.
bool fromJson(const QByteArray& data, Policy& policy, QString& reason, const QList<int>& channelCounts,
              QStringList* warnings, FieldReading reading)
{
    // The parser keeps one of two equal keys: the file would mean whichever came
    // last. Looked for before the parser runs, which in Qt 5.15 also leaks the
    // value it drops.
    const DuplicateKey duplicate = firstDuplicateKey(data);
    if (duplicate.found()) {
        reason = duplicateKeyText(duplicate);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = jsonSyntaxText(data, error);
        return false;
    }
    if (!json.isObject()) {
        reason = QStringLiteral("the file does not hold a JSON object");
        return false;
    }
    const QJsonObject top = json.object();
    static const QStringList known{kKeyBlacklist, kKeyChannelCount, kKeyWhitelist};
    QStringList said;
    for (auto it = top.constBegin(); it != top.constEnd(); ++it) {
        if (known.contains(it.key()))
            continue;
        // "whiteList" (as xrlctl show --json spells it) read as no list would wipe a device.
        const QString meant = similarKey(it.key(), known);
        if (!meant.isEmpty()) {
            // Both texts go into one arg() call: a key that itself contains "%2" is then not
            // filled in a second time.
            reason = QStringLiteral("unknown key %1: did you mean %2?").arg(it.key(), meant);
            return false;
        }
        said << QStringLiteral("unknown key %1 is ignored").arg(it.key());
    }
    const QJsonValue count = top.value(kKeyChannelCount);
    // toInt() gives 0 for a number that is not whole, so 4.5 fails the comparison, while 4.0
    // passes as 4. Text such as "4" is no number at all. What fails becomes 0, which the accepted
    // counts do not include.
    const int channelCount = count.isDouble() && count.toDouble() == count.toInt() ? count.toInt() : 0;
    if (!channelCounts.contains(channelCount)) {
        // QJsonDocument writes arrays and objects, not a bare value, so the count is wrapped and
        // the brackets cut off again: "[6]" becomes "6". A null is shown as "null"; only an absent
        // key gives the empty text.
        const QString shown =
            count.isUndefined()
                ? QString()
                : QString::fromUtf8(QJsonDocument(QJsonArray{count}).toJson(QJsonDocument::Compact))
                      .mid(1)
                      .chopped(1);
        reason = unsupportedChannelCountText(shown, channelCounts);
        return false;
    }

    Policy read;
    read.channelCount = channelCount;
    for (bool white : {true, false}) {
        const QString key = white ? kKeyWhitelist : kKeyBlacklist;
        const QJsonValue list = top.value(key);
        // Hand-written files may leave an empty list out; anything but an array is no list.
        if (!list.isUndefined() && !list.isArray()) {
            reason = QStringLiteral("\"%1\" is not an array of rules").arg(key);
            return false;
        }
        // toArray() of an absent list is an empty array, so a missing list and an empty one read
        // alike.
        if (!rulesFromJson(list.toArray(), white, channelCount, white ? read.whiteList : read.blackList, reason,
                           said))
            return false;
    }
    // A value the device cannot hold would be changed on its way in: refused, not changed.
    // Read to be mended, a field that is only too long is kept, and said.
    const QStringList problems = fieldProblems(read, reading == FieldReading::ToMend);
    if (!problems.isEmpty()) {
        reason = problems.first();
        return false;
    }
    if (reading == FieldReading::ToMend) {
        // Fields with other problems have already been refused above, so this second, strict pass
        // finds just those that are too long.
        for (const QString& problem : fieldProblems(read))
            said << QStringLiteral("%1. Edit the rule: the policy cannot be written until it is mended")
                        .arg(problem);
    }
    policy = read;
    if (warnings)
        *warnings = said;
    return true;
}

bool readFile(const QString& path, Policy& policy, QString& reason, QStringList* warnings,
              FieldReading reading)
{
    QByteArray data;
    // fromJson runs only when the bytes could be read; the step that fails leaves its own reason.
    return readPolicyFile(path, data, reason) &&
           fromJson(data, policy, reason, acceptedChannelCounts(), warnings, reading);
}

bool writeFile(const QString& path, const Policy& policy, QString& reason)
{
    // What the reader would refuse is not written: a file always opens as it was saved.
    const QStringList problems = fieldProblems(policy);
    if (!problems.isEmpty()) {
        reason = problems.join(QLatin1Char(' '));
        return false;
    }
    return writeFileDurably(path, toJson(policy), reason);
}

bool writeNamedFile(const QString& path, const Policy& policy, QString& reason)
{
    QString target = linkTarget(path, reason);
    // An empty target means the link could not be followed, and nothing is written.
    return !target.isEmpty() && writeFile(target, policy, reason);
}

namespace {

QString ruleName(bool whiteList, int index)
{
    return (whiteList ? QStringLiteral("White-list rule %1") : QStringLiteral("Black-list rule %1")).arg(index + 1);
}

} // namespace

QStringList fieldProblems(const Policy& policy, bool exceptTooLong)
{
    QStringList problems;
    for (bool white : {true, false}) {
        const QList<Rule>& rules = white ? policy.whiteList : policy.blackList;
        for (int r = 0; r < rules.size(); ++r) {
            // Texts past the seventh are not looked at, and a rule with fewer is checked for those
            // it has. The order is white list first, then rule, then column, which decides the one
            // problem fromJson reports.
            for (int c = 0; c < qMin(rules.at(r).fields.size(), int(kRuleFieldCount)); ++c) {
                const QString problem = fieldProblem(c, rules.at(r).fields.at(c));
                if (exceptTooLong && isTooLong(c, rules.at(r).fields.at(c)))
                    continue;
                if (!problem.isEmpty())
                    problems << QStringLiteral("%1, %2 \"%3\": %4")
                                    .arg(ruleName(white, r), fieldName(c), rules.at(r).fields.at(c), problem);
            }
        }
    }
    return problems;
}

QStringList wildcardWarnings(const Policy& policy)
{
    QStringList warnings;
    for (bool white : {true, false}) {
        const QList<Rule>& rules = white ? policy.whiteList : policy.blackList;
        for (int r = 0; r < rules.size(); ++r) {
            // The loop ends before the serial number, which has no all-ones value that means
            // "any".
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

QStringList policyWarnings(const Policy& policy)
{
    QStringList warnings = wildcardWarnings(policy);
    for (int r = 0; r < policy.whiteList.size(); ++r) {
        // Flags past the channel count do not help: with 4 channels, a rule whose only true flag
        // is at index 5 is still reported. A rule without flags is too.
        if (!policy.whiteList.at(r).channels.mid(0, policy.channelCount).contains(true))
            warnings << QStringLiteral("%1 maps no channel: it admits nothing").arg(ruleName(true, r));
    }
    warnings += coverWarnings(policy);
    return warnings;
}

QString emptyPolicyText()
{
    // Translations are looked up by this context and this exact source text; changing either loses
    // the translated line.
    return QCoreApplication::translate("MainWindowXRLConfigTool", "XRL configuration is empty - ignoring loading.");
}

WriteVerdict judgeWrite(const Policy& policy, bool allowEmpty)
{
    WriteVerdict verdict;
    // Emptiness is judged here and not in writeRefusal, so toImage raises no error for an empty
    // policy; the caller has to ask for this verdict.
    if (!allowEmpty && policy.whiteList.isEmpty() && policy.blackList.isEmpty())
        verdict.refusals << emptyPolicyText();
    verdict.refusals += fieldProblems(policy);
    if (policy.whiteList.size() > kPolicySlotsPerList)
        verdict.refusals << tooManyRulesText(true, policy.whiteList.size());
    if (policy.blackList.size() > kPolicySlotsPerList)
        verdict.refusals << tooManyRulesText(false, policy.blackList.size());
    // Warnings are gathered even when there are refusals, and ok() does not depend on them.
    verdict.warnings = policyWarnings(policy);
    return verdict;
}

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
    // The fill comes first: slots that no rule overwrites must read as empty, and the checksum
    // below counts on its own bytes still being 0xFF.
    build.image.fill(kSlotEmpty);
    qToLittleEndian<quint16>(kPolicyFormatWord, build.image.data());
    // These are the full list sizes, also when the image holds only the first five rules.
    build.whiteListRules = policy.whiteList.size();
    build.blackListRules = policy.blackList.size();
    (void)encodeRules(build.image, kWhiteListOffset, policy.whiteList, policy.channelCount);
    // Black-list slots carry no channel map: their mask is written as 0.
    (void)encodeRules(build.image, kBlackListOffset, policy.blackList, 0);
    // The results of encodeRules are dropped because the error is worked out here from the policy
    // itself, in words fit to show.
    build.error = writeRefusal(policy);

    // Computed while bytes 2-3 still hold 0xFF 0xFF, so the finished image sums to 0.
    qToLittleEndian<quint16>(policyImageChecksum(build.image), build.image.data() + kPolicyChecksumOffset);
    return build;
}

// The slots are decoded without asking whether the image is a policy at all; compareWithDevice
// settles that with classifyBlock and passes an emptied image if it is not.
Policy fromImage(const PolicyImage& image, int channelCount)
{
    Policy policy;
    policy.channelCount = channelCount;
    policy.whiteList = decodeRules(image, kWhiteListOffset, true, channelCount);
    policy.blackList = decodeRules(image, kBlackListOffset, false, channelCount);
    return policy;
}

Holding compareWithDevice(const Policy& file, const PolicyImage& block, int deviceChannels)
{
    Holding holding;
    holding.policyBlock = classifyBlock(block, deviceChannels).isPolicy();
    holding.fileChannels = file.channelCount;
    holding.deviceChannels = deviceChannels;
    const PolicyImage mine = toImage(file).image;
    // Taken from the block as it came, before it may be emptied below. It does not decide holds():
    // a device with an empty slot between equal rules differs in bytes and still holds the policy.
    holding.sameBytes = mine == block;
    // A block that is no policy holds no rules: what its slots decode to means nothing.
    PolicyImage device = block;
    if (!holding.policyBlock)
        device.fill(kSlotEmpty);
    // The device's channels past its count do not exist; those of the file's
    // count are what a write would set.
    const int channels = qMin(qMax(deviceChannels, 0), kChannelMaskBits);
    const Policy held = fromImage(device, deviceChannels);
    for (bool white : {true, false}) {
        const QList<Rule>& fileRules = white ? file.whiteList : file.blackList;
        // heldTexts supplies the rules to show and b the values to compare. Both come from the
        // same image and are used with one index, so they must list the same slots in the same
        // order.
        const QList<Rule>& heldTexts = white ? held.whiteList : held.blackList;
        const QList<HeldRule> a = heldRules(mine, white);
        const QList<HeldRule> b = heldRules(device, white);
        // Rules past the fifth never reach a device: the file holds more than any device.
        for (int i = 0; i < qMax(fileRules.size(), b.size()); ++i) {
            RuleDifference d;
            d.whiteList = white;
            d.index = i;
            // This test comes first, so a file rule beyond what the device holds never reaches
            // a.at(i) below.
            if (i >= b.size()) {
                d.kind = RuleDifference::Kind::Missing;
                d.first = fileRules.at(i);
                holding.differences << d;
                continue;
            }
            if (i >= fileRules.size()) {
                d.kind = RuleDifference::Kind::Extra;
                d.second = heldTexts.at(i);
                holding.differences << d;
                continue;
            }
            const HeldRule& x = a.at(i);
            const HeldRule& y = b.at(i);
            for (int c = 0; c < ColSerial; ++c) {
                if (x.values[c] != y.values[c])
                    d.fieldColumns << c;
            }
            if (x.serial != y.serial)
                d.fieldColumns << ColSerial;
            if (white) {
                // Runs to the larger of the two counts. With a file for 8 channels and a device
                // with 4, deviceMaps is false for k from 4 to 7, so each of those channels the
                // file maps is a difference. heldRuleMapsChannel counts channels from 1, hence k +
                // 1.
                for (int k = 0; k < qMax(channels, qMin(file.channelCount, kChannelMaskBits)); ++k) {
                    const bool fileMaps = k < file.channelCount && heldRuleMapsChannel(x, k + 1);
                    const bool deviceMaps = k < channels && heldRuleMapsChannel(y, k + 1);
                    if (fileMaps != deviceMaps)
                        d.channelIndexes << k;
                }
            }
            if (d.fieldColumns.isEmpty() && d.channelIndexes.isEmpty())
                continue;
            // The kind is not set here: a new RuleDifference starts as Changed.
            d.first = fileRules.at(i);
            d.second = heldTexts.at(i);
            holding.differences << d;
        }
    }
    return holding;
}

// The order of the arguments matters: a rule only a has is Missing, one only b has is Extra.
// White-list differences come before those of the black list.
QList<RuleDifference> compare(const Policy& a, const Policy& b)
{
    QList<RuleDifference> differences;
    compareLists(a.whiteList, a.channelCount, b.whiteList, b.channelCount, true, differences);
    compareLists(a.blackList, a.channelCount, b.blackList, b.channelCount, false, differences);
    return differences;
}

} // namespace policy
