#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

namespace policy {
struct Policy;
struct Rule;
}

// Sizes of the attached-device record and its interface table in the switch.
constexpr int kDeviceRecordSize = 64;
constexpr int kInterfaceTableSize = 32;

// A USB device as a rule sees it: the one attached to the switch's peripheral
// port (read from the switch), or one attached to this computer.
struct UsbClassTriple
{
    quint8 usbClass = 0;
    quint8 usbSubclass = 0;
    quint8 usbProtocol = 0;

    bool operator==(const UsbClassTriple& o) const
    {
        return usbClass == o.usbClass && usbSubclass == o.usbSubclass && usbProtocol == o.usbProtocol;
    }
};

struct UsbPeripheral
{
    bool present = false;
    UsbClassTriple deviceClass;
    quint16 vendorId = 0;
    quint16 productId = 0;
    quint16 deviceBcd = 0;
    QString serial; // a switch's bytes as policy::deviceText reads them
    QVector<UsbClassTriple> interfaces;
    QString manufacturer; // names, where the source knows them (this computer's devices)
    QString product;

    // The class triple a rule is made of: the device's own, or its first
    // interface's when the device leaves its class to its interfaces (class 0).
    UsbClassTriple ruleClass() const;
    // The seven field texts of a rule for exactly this device, as the rule
    // editor shows them (the serial cut to what a rule holds).
    QStringList ruleFields() const;
    // "VID 046d, PID c52b, serial ABC" for questions and messages.
    QString identity() const;
    // An input device: HID (class 03) at the device or at any interface the
    // record lists. The lock-out guard keeps these admitted.
    bool isInput() const;
    // What kind of device it is, from its classes: "keyboard", "mouse",
    // "input device", "mass storage", "hub", "class 0d", ...; a composite
    // device names each kind once, "keyboard + mass storage".
    QString kind() const;
    // "0781:5567 (mass storage)", with ", serial ..." inside the brackets when
    // `withSerial` and it has one.
    QString shortName(bool withSerial = false) const;
};

// The 64-byte attached-device record and the 32-byte interface table as the
// switch keeps them.
UsbPeripheral decodeAttachedPeripheral(const quint8* record, const quint8* interfaceTable);

// Whether a rule's fields match the device, as the device will judge them
// (policy::heldRuleMatches on the fields encoded as the image holds them).
bool ruleMatches(const QStringList& fields, const UsbPeripheral& peripheral);
bool ruleMatches(const policy::Rule& rule, const UsbPeripheral& peripheral);

// Why writing the policy would lock the device out of the switch: it is an
// input device (isInput) and the policy's reading (policy/admission.h) admits
// it on no channel. Empty when it is admitted on at least one channel, when it
// is no input device (the policy's business, said by attachedVerdictLine) or
// when nothing is attached. An empty white list restricts nothing; a
// white-list rule that maps no channel admits nothing.
QString lockOutReason(const policy::Policy& policy, const UsbPeripheral& peripheral);

// The lock-out in one sentence, for the refusal and the window's question:
// "The input device attached to the switch, 046d:c31c (keyboard, serial KB1),
// would no longer be admitted on any channel (1 to 4): <reason>".
QString lockOutSentence(const UsbPeripheral& peripheral, int channelCount, const QString& reason);

// What the policy does to the attached device, said when the write goes ahead:
// "the attached USB device 0781:5567 (mass storage) will be blocked on every
// channel", "... will be blocked on channels 2, 5", "... will be admitted on
// every channel". Empty when nothing is attached.
QString attachedVerdictLine(const policy::Policy& policy, const UsbPeripheral& peripheral);
