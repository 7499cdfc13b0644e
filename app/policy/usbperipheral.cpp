/*
 * Decodes the attached-device record into a UsbPeripheral, describes it for people and judges it
 * against a policy. decodeAttachedPeripheral() fills the value, and the const methods derive
 * class, rule fields and names from it. ruleMatches() converts one rule to its held form, while
 * lockOutReason() and attachedVerdictLine() build the whole image and ask explain() for verdicts
 * by channel, so the answer follows what the device would hold. Both return an empty text for an
 * absent device. lockOutSentence() wraps a reason found by lockOutReason().
 */
#include "policy/usbperipheral.h"

#include "policy/admission.h"
#include "policy/fields.h"
#include "policy/policy.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Attached-device record and interface table, as the switch keeps them.
constexpr quint8 kNotPresent = 0xFF;
// Offsets of the record's fields. Byte 0 is the presence mark, the three 16-bit numbers are
// little-endian, and the serial runs from byte 16 to its first zero byte or the record's end.
constexpr int kRecordClass = 1;
constexpr int kRecordSubclass = 2;
constexpr int kRecordProtocol = 3;
constexpr int kRecordVendorId = 4;
constexpr int kRecordProductId = 6;
constexpr int kRecordDeviceBcd = 8;
constexpr int kRecordSerial = 16;
// An entry is a presence mark followed by class, subclass and protocol.
constexpr int kInterfaceEntrySize = 4;

} // namespace

// In USB, device class 0 means that the interfaces state the class. Just the first interface
// counts here: audio 01 followed by HID 03 gives 01, although isInput() looks at both.
UsbClassTriple UsbPeripheral::ruleClass() const
{
    if (deviceClass.usbClass == 0 && !interfaces.isEmpty())
        return interfaces.first();
    return deviceClass;
}

// The order is that of the rule columns, since rules are read by position. The serial is cut as
// bytes before it becomes text again, because the limit counts bytes, not characters.
QStringList UsbPeripheral::ruleFields() const
{
    using namespace policy;
    const UsbClassTriple triple = ruleClass();
    return {numberToFieldText(triple.usbClass, ColClass),
            numberToFieldText(triple.usbSubclass, ColSubclass),
            numberToFieldText(triple.usbProtocol, ColProtocol),
            numberToFieldText(vendorId, ColVendorId),
            numberToFieldText(productId, ColProductId),
            numberToFieldText(deviceBcd, ColDeviceBcd),
            deviceText(deviceBytes(serial).left(kSerialBytes))};
}

QString UsbPeripheral::identity() const
{
    QString text = QStringLiteral("VID %1, PID %2")
                       .arg(vendorId, 4, 16, QLatin1Char('0'))
                       .arg(productId, 4, 16, QLatin1Char('0'));
    if (!serial.isEmpty())
        text += QStringLiteral(", serial %1").arg(serial);
    return text;
}

namespace {

constexpr quint8 kClassHid = 0x03;
constexpr quint8 kClassMiscellaneous = 0xEF;

// The kind one class triple names.
QString classKind(const UsbClassTriple& t)
{
    switch (t.usbClass) {
    case kClassHid:
        // The boot protocols say keyboard and mouse; other HID devices are input devices still.
        return t.usbProtocol == 1   ? QStringLiteral("keyboard")
               : t.usbProtocol == 2 ? QStringLiteral("mouse")
                                    : QStringLiteral("input device");
    case 0x01:
        return QStringLiteral("audio");
    case 0x02:
    case 0x0A:
        return QStringLiteral("communications");
    case 0x06:
        return QStringLiteral("imaging");
    case 0x07:
        return QStringLiteral("printer");
    case 0x08:
        return QStringLiteral("mass storage");
    case 0x09:
        return QStringLiteral("hub");
    case 0x0B:
        return QStringLiteral("smart card");
    case 0x0E:
        return QStringLiteral("video");
    case 0xE0:
        return QStringLiteral("wireless controller");
    case 0xFF:
        return QStringLiteral("vendor-specific");
    default:
        break;
    }
    return QStringLiteral("class %1").arg(t.usbClass, 2, 16, QLatin1Char('0'));
}

} // namespace

bool UsbPeripheral::isInput() const
{
    if (deviceClass.usbClass == kClassHid)
        return true;
    // A composite device counts as input if even one interface is HID, for example a headset with
    // volume keys.
    return std::any_of(interfaces.cbegin(), interfaces.cend(),
                       [](const UsbClassTriple& t) { return t.usbClass == kClassHid; });
}

QString UsbPeripheral::kind() const
{
    QStringList kinds;
    // Class 0 (and the miscellaneous class of composite devices) leaves the
    // device's kind to its interfaces.
    if (deviceClass.usbClass != 0 && deviceClass.usbClass != kClassMiscellaneous)
        kinds << classKind(deviceClass);
    for (const UsbClassTriple& t : interfaces) {
        const QString k = classKind(t);
        // Repeated kinds are named once: HID interfaces with protocols 1, 1 and 2 give "keyboard +
        // mouse".
        if (!kinds.contains(k))
            kinds << k;
    }
    // With class 0 and no interfaces nothing has been added, so the device class itself is named:
    // "class 00".
    if (kinds.isEmpty())
        kinds << classKind(deviceClass);
    return kinds.join(QStringLiteral(" + "));
}

QString UsbPeripheral::shortName(bool withSerial) const
{
    QString inside = kind();
    if (withSerial && !serial.isEmpty())
        inside += QStringLiteral(", serial %1").arg(serial);
    return QStringLiteral("%1:%2 (%3)")
        .arg(vendorId, 4, 16, QLatin1Char('0'))
        .arg(productId, 4, 16, QLatin1Char('0'))
        .arg(inside);
}

// Both buffers must be full size: kDeviceRecordSize bytes for the record, kInterfaceTableSize for
// the table. The fields are decoded even when the presence mark says no device, so callers must
// check present before using them.
UsbPeripheral decodeAttachedPeripheral(const quint8* record, const quint8* interfaceTable)
{
    UsbPeripheral p;
    p.present = record[0] != kNotPresent;
    p.deviceClass = {record[kRecordClass], record[kRecordSubclass], record[kRecordProtocol]};
    p.vendorId = qFromLittleEndian<quint16>(record + kRecordVendorId);
    p.productId = qFromLittleEndian<quint16>(record + kRecordProductId);
    p.deviceBcd = qFromLittleEndian<quint16>(record + kRecordDeviceBcd);
    const auto* serial = reinterpret_cast<const char*>(record + kRecordSerial);
    // A serial that fills its space has no closing zero, so the length is capped at the record's
    // end.
    p.serial = policy::deviceText(QByteArray(serial, int(qstrnlen(serial, kDeviceRecordSize - kRecordSerial))));
    for (int entry = 0; entry < kInterfaceTableSize / kInterfaceEntrySize; ++entry) {
        const quint8* e = interfaceTable + entry * kInterfaceEntrySize;
        if (e[0] != kNotPresent)
            p.interfaces.append({e[1], e[2], e[3]});
    }
    return p;
}

namespace {

// A rule's fields as its slot would hold them.
policy::HeldRule heldRule(const QStringList& fields)
{
    using namespace policy;
    HeldRule rule;
    // The numeric columns must all come before ColSerial, as the loop stops there.
    for (int c = 0; c < ColSerial; ++c)
        rule.values[c] = fieldToNumber(fields.value(c), c);
    rule.serial = serialToBytes(fields.value(ColSerial));
    return rule;
}

} // namespace

bool ruleMatches(const QStringList& fields, const UsbPeripheral& peripheral)
{
    return policy::heldRuleMatches(heldRule(fields), peripheral);
}

bool ruleMatches(const policy::Rule& rule, const UsbPeripheral& peripheral)
{
    return ruleMatches(rule.fields, peripheral);
}

// Returns an empty text when there is no device, it is no input device, or at least one channel
// admits it. Otherwise the reason is sought in order: a black-list match, a white-list match
// without channels, no match.
QString lockOutReason(const policy::Policy& given, const UsbPeripheral& peripheral)
{
    using namespace policy;
    // The guard keeps the administrator's keyboard and mouse: what else is
    // plugged in is the policy's business (attachedVerdictLine says it).
    if (!peripheral.present || !peripheral.isInput())
        return QString();
    // Judged as the device will hold it: a class typed as FF is "any" there,
    // and no text form can mean something else to the guard than to the
    // device. The rule is named by its place and the texts it was given.
    const PolicyImage image = toImage(given).image;
    const QVector<ChannelVerdict> verdicts = explain(image, given.channelCount, peripheral);
    for (const ChannelVerdict& v : verdicts) {
        if (v.verdict == Verdict::Admitted)
            return QString();
    }
    // Relies on a black-list match giving the same verdict on each channel, so the first one is
    // enough.
    if (!verdicts.isEmpty() && verdicts.first().verdict == Verdict::Blocked) {
        // Rule numbers start at 1 and list positions at 0, hence the minus one below.
        const int rule = verdicts.first().rule;
        return QStringLiteral("it matches black-list rule %1 (%2)")
            .arg(rule)
            .arg(given.blackList.value(rule - 1).fields.mid(0, kRuleFieldCount).join(QLatin1Char(' ')));
    }
    for (const HeldRule& rule : heldRules(image, true)) {
        if (heldRuleMatches(rule, peripheral))
            return QStringLiteral("it matches white-list rule %1, which maps no channel").arg(rule.index);
    }
    return QStringLiteral("it matches no white-list rule");
}

QString lockOutSentence(const UsbPeripheral& peripheral, int channelCount, const QString& reason)
{
    const QString channels = channelCount > 1    ? QStringLiteral(" (1 to %1)").arg(channelCount)
                             : channelCount == 1 ? QStringLiteral(" (1)")
                                                 : QString();
    // The three texts go into one arg() call, so a %2 inside the device's serial is not mistaken
    // for a placeholder.
    return QStringLiteral("The input device attached to the switch, %1, would no longer be admitted on any "
                          "channel%2: %3")
        .arg(peripheral.shortName(true), channels, reason);
}

QString attachedVerdictLine(const policy::Policy& given, const UsbPeripheral& peripheral)
{
    using namespace policy;
    if (!peripheral.present)
        return QString();
    const QVector<ChannelVerdict> verdicts = explain(toImage(given).image, given.channelCount, peripheral);
    QStringList blocked;
    // Any verdict but Admitted counts as blocked here, whatever its cause.
    for (const ChannelVerdict& v : verdicts) {
        if (v.verdict != Verdict::Admitted)
            blocked << QString::number(v.channel);
    }
    // If channels 2 and 3 of 4 refuse the device, blocked holds two of four entries and the text
    // becomes "will be blocked on channels 2, 3".
    QString what;
    if (blocked.isEmpty())
        what = QStringLiteral("will be admitted on every channel");
    else if (blocked.size() == verdicts.size())
        what = QStringLiteral("will be blocked on every channel");
    else
        what = QStringLiteral("will be blocked on channel%1 %2")
                   .arg(blocked.size() == 1 ? QString() : QStringLiteral("s"),
                        blocked.join(QStringLiteral(", ")));
    return QStringLiteral("the attached USB device %1 %2").arg(peripheral.shortName(), what);
}
