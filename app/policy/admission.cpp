#include "policy/admission.h"

#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"

#include <QtEndian>

namespace policy {

namespace {

const int kSlotValueOffsets[6] = {kSlotClass, kSlotSubclass, kSlotProtocol,
                                  kSlotVendorId, kSlotProductId, kSlotDeviceBcd};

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
