#include "policy/admission.h"

#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QtEndian>

namespace policy {

namespace {

const int kSlotValueOffsets[6] = {kSlotClass, kSlotSubclass, kSlotProtocol,
                                  kSlotVendorId, kSlotProductId, kSlotDeviceBcd};

// Every device `inner` matches, `outer` matches too.
bool heldFieldsCover(const HeldRule& outer, const HeldRule& inner)
{
    for (int c = 0; c < ColSerial; ++c) {
        const quint16 any = fieldBits(c) == 8 ? 0xFF : 0xFFFF;
        if (outer.values[c] != any && outer.values[c] != inner.values[c])
            return false;
    }
    // An empty serial field is "any"; otherwise the device compares the
    // serial up to its end, so only the same serial matches the same devices.
    const int outerLength = int(qstrnlen(outer.serial.constData(), kSerialBytes));
    const int innerLength = int(qstrnlen(inner.serial.constData(), kSerialBytes));
    return outerLength == 0 || (outerLength == innerLength && outer.serial.left(outerLength) == inner.serial.left(innerLength));
}

// The channels 1..channelCount a white-list rule maps, as bits.
quint16 mappedChannels(const HeldRule& rule, int channelCount)
{
    const quint16 counted = quint16((1u << qBound(0, channelCount, kChannelMaskBits)) - 1);
    return quint16(~rule.unmapped) & counted;
}

// The image with every white-list slot empty.
PolicyImage withoutWhiteList(const PolicyImage& image)
{
    PolicyImage emptied = image;
    for (int slot = 0; slot < kPolicySlotsPerList; ++slot)
        emptied[kWhiteListOffset + kPolicySlotSize * slot + kSlotState] = kSlotEmpty;
    return emptied;
}

// Whether emptying the white list changes who gets in. With every white-list
// rule shadowed, the devices no black-list rule blocks are admitted nowhere;
// emptied, they are admitted everywhere. So it changes a verdict unless the
// black list blocks every device, which the device that carries the "any"
// value in every field and no serial number shows: only a black-list rule
// of wildcards alone matches it. Asked of explain(), the policy's reading.
bool emptyingWhiteListChangesVerdicts(const PolicyImage& image, int channelCount)
{
    UsbPeripheral nameless;
    nameless.present = true;
    nameless.deviceClass = {0xFF, 0xFF, 0xFF};
    nameless.vendorId = 0xFFFF;
    nameless.productId = 0xFFFF;
    nameless.deviceBcd = 0xFFFF;
    const QVector<ChannelVerdict> with = explain(image, channelCount, nameless);
    const QVector<ChannelVerdict> without = explain(withoutWhiteList(image), channelCount, nameless);
    for (int c = 0; c < with.size(); ++c) {
        if (with.at(c).verdict != without.at(c).verdict)
            return true;
    }
    return false;
}

} // namespace

QList<HeldRule> heldRules(const PolicyImage& image, bool whiteList)
{
    QList<HeldRule> rules;
    const int listOffset = whiteList ? kWhiteListOffset : kBlackListOffset;
    for (int slot = 0; slot < kPolicySlotsPerList; ++slot) {
        const int base = listOffset + kPolicySlotSize * slot;
        if (image[base + kSlotState] == kSlotEmpty)
            continue;
        HeldRule rule;
        rule.index = rules.size() + 1;
        rule.slot = slot;
        for (int c = 0; c < ColSerial; ++c) {
            const int at = base + kSlotValueOffsets[c];
            rule.values[c] = fieldBits(c) == 8 ? image[at] : qFromLittleEndian<quint16>(image.data() + at);
        }
        rule.serial = QByteArray(reinterpret_cast<const char*>(image.data() + base + kSlotSerial), kSerialBytes);
        if (whiteList)
            rule.unmapped = qFromLittleEndian<quint16>(image.data() + base + kSlotChannelMask);
        rules << rule;
    }
    return rules;
}

bool heldRuleMatches(const HeldRule& rule, const UsbPeripheral& device)
{
    const UsbClassTriple triple = device.ruleClass();
    const quint16 values[ColSerial] = {triple.usbClass, triple.usbSubclass, triple.usbProtocol,
                                       device.vendorId,  device.productId,  device.deviceBcd};
    for (int c = 0; c < ColSerial; ++c) {
        const quint16 any = fieldBits(c) == 8 ? 0xFF : 0xFFFF;
        if (rule.values[c] != any && rule.values[c] != values[c])
            return false;
    }
    // An empty serial field (a wildcard, or no serial given) matches any device.
    const int length = int(qstrnlen(rule.serial.constData(), kSerialBytes));
    if (length == 0)
        return true;
    // The device compares the bytes it keeps: the first 32 of the device's serial.
    QByteArray attached = deviceBytes(device.serial).left(kSerialBytes);
    attached.append(QByteArray(kSerialBytes - attached.size(), '\0'));
    return attached.left(length) == rule.serial.left(length) &&
           (length == kSerialBytes || attached.at(length) == '\0');
}

bool heldRuleMapsChannel(const HeldRule& rule, int channel)
{
    return channel >= 1 && channel <= kChannelMaskBits && !(rule.unmapped & (1u << (channel - 1)));
}

QVector<ChannelVerdict> explain(const PolicyImage& image, int channelCount, const UsbPeripheral& device)
{
    const QList<HeldRule> black = heldRules(image, false);
    const QList<HeldRule> white = heldRules(image, true);
    QVector<ChannelVerdict> verdicts;
    for (int channel = 1; channel <= channelCount; ++channel) {
        ChannelVerdict v;
        v.channel = channel;
        for (const HeldRule& rule : black) {
            if (heldRuleMatches(rule, device)) {
                v.verdict = Verdict::Blocked;
                v.rule = rule.index;
                break;
            }
        }
        if (v.rule == 0 && white.isEmpty()) {
            v.verdict = Verdict::Admitted;
        } else if (v.rule == 0) {
            for (const HeldRule& rule : white) {
                if (heldRuleMapsChannel(rule, channel) && heldRuleMatches(rule, device)) {
                    v.verdict = Verdict::Admitted;
                    v.whiteList = true;
                    v.rule = rule.index;
                    break;
                }
            }
        }
        verdicts << v;
    }
    return verdicts;
}

QVector<ChannelVerdict> explain(const Policy& policy, const UsbPeripheral& device)
{
    return explain(toImage(policy).image, policy.channelCount, device);
}

QList<CoverFinding> coverFindings(const PolicyImage& image, int channelCount)
{
    QList<CoverFinding> findings;
    const QList<HeldRule> black = heldRules(image, false);
    const QList<HeldRule> white = heldRules(image, true);
    const auto find = [&](bool whiteList, const HeldRule& rule) {
        CoverFinding f;
        f.whiteList = whiteList;
        f.rule = rule.index;
        const QString name = listRuleName(whiteList, rule.index, true);
        if (whiteList) {
            for (const HeldRule& blocker : black) {
                if (heldFieldsCover(blocker, rule)) {
                    f.kind = CoverFinding::Kind::Shadowed;
                    f.byRule = blocker.index;
                    f.text = QStringLiteral("%1 can never admit anything: %2 blocks every device it names")
                                 .arg(name, listRuleName(false, blocker.index, false));
                    return f;
                }
            }
        }
        const QList<HeldRule>& list = whiteList ? white : black;
        const quint16 channels = whiteList ? mappedChannels(rule, channelCount) : 0;
        for (const HeldRule& other : list) {
            if (other.index == rule.index || !heldFieldsCover(other, rule))
                continue;
            const quint16 otherChannels = whiteList ? mappedChannels(other, channelCount) : 0;
            if ((channels & otherChannels) != channels)
                continue;
            // Two rules that cover each other are the same rule: the later
            // one is the duplicate, so one of them is always kept.
            const bool same = heldFieldsCover(rule, other) && channels == otherChannels;
            if (same && other.index > rule.index)
                continue;
            f.byWhiteList = whiteList;
            f.byRule = other.index;
            const QString otherName = listRuleName(whiteList, other.index, false);
            if (same) {
                f.kind = CoverFinding::Kind::Duplicate;
                f.text = QStringLiteral("%1 is the same as %2 as the device holds them: it can never change who "
                                        "gets in; delete one of them")
                             .arg(name, otherName);
            } else if (whiteList) {
                f.kind = CoverFinding::Kind::Covered;
                f.text = QStringLiteral("%1 never matters: %2 already admits every device it names, on every "
                                        "channel it maps")
                             .arg(name, otherName);
            } else {
                f.kind = CoverFinding::Kind::Covered;
                f.text = QStringLiteral("%1 never matters: %2 already blocks every device it names")
                             .arg(name, otherName);
            }
            return f;
        }
        return f;
    };
    int shadowed = 0;
    for (bool whiteList : {true, false}) {
        for (const HeldRule& rule : whiteList ? white : black) {
            if (whiteList && mappedChannels(rule, channelCount) == 0)
                continue; // admits nothing; policyWarnings says so
            const CoverFinding f = find(whiteList, rule);
            if (f.byRule != 0)
                findings << f;
            shadowed += f.kind == CoverFinding::Kind::Shadowed;
        }
    }
    // A rule another rule covers can still matter by being there: the white
    // list's rules, shadowed all, keep it from being empty, and an empty white
    // list admits every device. (A duplicate or covered white-list rule always
    // leaves the rule that covers it, so the list never empties for it.)
    if (!white.isEmpty() && shadowed == white.size() && emptyingWhiteListChangesVerdicts(image, channelCount)) {
        for (CoverFinding& f : findings) {
            if (!f.whiteList)
                continue;
            if (white.size() == 1) {
                f.changesVerdicts = true;
                f.text += QStringLiteral("; it is the white list's only rule: deleting it would admit every device");
            } else {
                f.text += QStringLiteral("; no other white-list rule admits anything either: deleting them all "
                                         "would admit every device");
            }
        }
    }
    return findings;
}

QList<CoverFinding> coverFindings(const Policy& policy)
{
    const PolicyImageBuild build = toImage(policy);
    if (!build.ok())
        return {};
    return coverFindings(build.image, policy.channelCount);
}

QStringList coverWarnings(const Policy& policy)
{
    QStringList texts;
    for (const CoverFinding& f : coverFindings(policy))
        texts << f.text;
    return texts;
}

QString listRuleName(bool whiteList, int index, bool sentenceStart)
{
    const QString list = whiteList ? QStringLiteral("white-list") : QStringLiteral("black-list");
    QString name = QStringLiteral("%1 rule %2").arg(list).arg(index);
    if (sentenceStart)
        name[0] = name.at(0).toUpper();
    return name;
}

QString verdictText(const ChannelVerdict& v)
{
    switch (v.verdict) {
    case Verdict::Admitted:
        return v.rule == 0 ? QStringLiteral("admitted: the white list is empty")
                           : QStringLiteral("admitted by %1").arg(listRuleName(v.whiteList, v.rule, false));
    case Verdict::Blocked:
        return QStringLiteral("blocked by %1").arg(listRuleName(v.whiteList, v.rule, false));
    case Verdict::NotAdmitted:
        break;
    }
    return QStringLiteral("not admitted: no white-list rule admits it on this channel");
}

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Admitted:
        return QStringLiteral("admitted");
    case Verdict::Blocked:
        return QStringLiteral("blocked");
    case Verdict::NotAdmitted:
        break;
    }
    return QStringLiteral("not-admitted");
}

} // namespace policy
