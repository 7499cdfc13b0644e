/*
 * Decodes the switch's raw record of an attached USB device and judges such a device against
 * policy rules. ruleClass picks the class triple used both by ruleFields, which writes a rule for
 * a device, and by ruleMatches, which tests one, so the two agree on what a device's class is.
 * lockOutReason applies ruleMatches to a whole policy, black list before white list.
 */
#include "policy/usbperipheral.h"

#include "policy/fields.h"
#include "policy/policy.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

// Attached-device record and interface table, as the switch keeps them.
constexpr quint8 kNotPresent = 0xFF;
// Byte offsets into the record, whose byte 0 tells whether a device is present. The vendor,
// product and release numbers take two bytes each.
constexpr int kRecordClass = 1;
constexpr int kRecordSubclass = 2;
constexpr int kRecordProtocol = 3;
constexpr int kRecordVendorId = 4;
constexpr int kRecordProductId = 6;
constexpr int kRecordDeviceBcd = 8;
constexpr int kRecordSerial = 16;
constexpr int kInterfaceEntrySize = 4;

} // namespace

UsbClassTriple UsbPeripheral::ruleClass() const
{
    // A device with class 0 and no interfaces keeps its own triple, so first() is never called on
    // an empty list.
    if (deviceClass.usbClass == 0 && !interfaces.isEmpty())
        return interfaces.first();
    return deviceClass;
}

QStringList UsbPeripheral::ruleFields() const
{
    using namespace policy;
    const UsbClassTriple triple = ruleClass();
    // The order must follow the Col... indexes, because ruleMatches looks fields up by them.
    return {numberToFieldText(triple.usbClass, ColClass),
            numberToFieldText(triple.usbSubclass, ColSubclass),
            numberToFieldText(triple.usbProtocol, ColProtocol),
            numberToFieldText(vendorId, ColVendorId),
            numberToFieldText(productId, ColProductId),
            numberToFieldText(deviceBcd, ColDeviceBcd),
            serial.left(kSerialBytes)};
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

// The buffers must hold at least kDeviceRecordSize and kInterfaceTableSize bytes; no length is
// passed to check. The fields are filled in even when no device is present, so callers have to
// look at present first.
UsbPeripheral decodeAttachedPeripheral(const quint8* record, const quint8* interfaceTable)
{
    UsbPeripheral p;
    p.present = record[0] != kNotPresent;
    p.deviceClass = {record[kRecordClass], record[kRecordSubclass], record[kRecordProtocol]};
    // The low byte comes first: bytes 6d 04 give 046d.
    p.vendorId = qFromLittleEndian<quint16>(record + kRecordVendorId);
    p.productId = qFromLittleEndian<quint16>(record + kRecordProductId);
    p.deviceBcd = qFromLittleEndian<quint16>(record + kRecordDeviceBcd);
    const auto* serial = reinterpret_cast<const char*>(record + kRecordSerial);
    // The serial may fill its space without a closing NUL, so the search for one ends after 64 -
    // 16 = 48 bytes.
    p.serial = QString::fromUtf8(serial, int(qstrnlen(serial, kDeviceRecordSize - kRecordSerial)));
    for (int entry = 0; entry < kInterfaceTableSize / kInterfaceEntrySize; ++entry) {
        const quint8* e = interfaceTable + entry * kInterfaceEntrySize;
        // An unused entry is skipped and does not end the scan of the 32 / 4 = 8 entries, so a gap
        // does not hide the interfaces after it.
        if (e[0] != kNotPresent)
            p.interfaces.append({e[1], e[2], e[3]});
    }
    return p;
}

bool ruleMatches(const QStringList& fields, const UsbPeripheral& peripheral)
{
    using namespace policy;
    const UsbClassTriple triple = peripheral.ruleClass();
    // Indexed by column like the rule's fields, so this order must match the Col... values below
    // ColSerial.
    const quint16 values[ColSerial] = {triple.usbClass,    triple.usbSubclass,   triple.usbProtocol,
                                       peripheral.vendorId, peripheral.productId, peripheral.deviceBcd};
    for (int c = 0; c < ColSerial; ++c) {
        const QString text = fields.value(c).trimmed();
        // A missing cell is stored as 0 in the switch, so it compares as 0.
        if (isWildcard(text))
            continue;
        if (fieldToNumber(text, c) != values[c])
            return false;
    }
    // Not trimmed, unlike the numeric fields: spaces in a serial count in the comparison.
    const QString serial = fields.value(ColSerial);
    if (serial.isEmpty() || isWildcard(serial))
        return true;
    // The switch compares the bytes it stores: at most kSerialBytes of them.
    return serial.left(kSerialBytes) == peripheral.serial.left(kSerialBytes);
}

bool ruleMatches(const policy::Rule& rule, const UsbPeripheral& peripheral)
{
    return ruleMatches(rule.fields, peripheral);
}

QString lockOutReason(const policy::Policy& given, const UsbPeripheral& peripheral)
{
    if (!peripheral.present)
        return QString();
    // Judged as the device will hold it: a class typed as FF is "any" there,
    // and no text form can mean something else to the guard than to the
    // device. The rule is named by its place and the texts it was given.
    const policy::Policy held = policy::fromImage(policy::toImage(given).image, given.channelCount);
    // The black list is tried first, so a match there locks the device out even if a white-list
    // rule would admit it. An empty white list admits nothing.
    for (int i = 0; i < held.blackList.size(); ++i) {
        if (ruleMatches(held.blackList.at(i).fields, peripheral))
            return QStringLiteral("it matches black-list rule %1 (%2)")
                .arg(i + 1)
                .arg(given.blackList.value(i).fields.mid(0, policy::kRuleFieldCount).join(QLatin1Char(' ')));
    }
    for (const policy::Rule& rule : held.whiteList) {
        if (ruleMatches(rule.fields, peripheral))
            return QString();
    }
    return QStringLiteral("it matches no white-list rule");
}
