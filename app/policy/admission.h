#pragma once

#include "policy/policyimage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

struct UsbPeripheral;

// The tool's reading of a policy: which USB device gets in on which channel,
// and which rule decides it. Judged on the policy as the device holds it (its
// image), so no text form of a rule means one thing here and another in the
// device. The lock-out guard is a use of it.
//
// On channel c, for a device D:
//   1. the first black-list rule that matches D blocks it;
//   2. otherwise, an empty white list admits D (it restricts nothing);
//   3. otherwise, the first white-list rule that matches D and maps c admits it;
//   4. otherwise D is not admitted on c.
// A rule matches D when each field is the device's wildcard (FF for class,
// subclass and protocol; FFFF for the IDs and the release; an empty serial
// number) or equals D's value; the serial number as the first 32 bytes of D's.
namespace policy {

struct Policy;

// One rule as its slot holds it.
struct HeldRule
{
    int index = 0;           // 1-based place among the list's rules, as the window numbers rows
    int slot = 0;            // 0-based slot of the image
    quint16 values[6] = {};  // class, subclass, protocol, vendor ID, product ID, release
    QByteArray serial;       // the 32-byte field; all zeros = any
    quint16 unmapped = 0;    // white list: bit i set = channel i+1 not mapped
};

// The rules of one list, empty slots skipped.
QList<HeldRule> heldRules(const PolicyImage& image, bool whiteList);

bool heldRuleMatches(const HeldRule& rule, const UsbPeripheral& device);
bool heldRuleMapsChannel(const HeldRule& rule, int channel); // channel 1-based

enum class Verdict
{
    Admitted,   // by a white-list rule, or because the white list is empty
    Blocked,    // by a black-list rule
    NotAdmitted // the white list has rules and none admits the device on this channel
};

struct ChannelVerdict
{
    int channel = 0;          // 1-based
    Verdict verdict = Verdict::NotAdmitted;
    bool whiteList = false;   // the deciding rule's list ...
    int rule = 0;             // ... and its 1-based place; 0 when no rule decides
};

// The verdict of every channel 1..channelCount.
QVector<ChannelVerdict> explain(const PolicyImage& image, int channelCount, const UsbPeripheral& device);
QVector<ChannelVerdict> explain(const Policy& policy, const UsbPeripheral& device);

QString verdictName(Verdict verdict); // "admitted", "blocked", "not-admitted"

// The verdict and why, for people: "admitted by white-list rule 2",
// "blocked by black-list rule 1", "admitted: the white list is empty",
// "not admitted: no white-list rule admits it on this channel".
QString verdictText(const ChannelVerdict& verdict);
// "White-list rule 2", or "white-list rule 2" inside a sentence.
QString listRuleName(bool whiteList, int index, bool sentenceStart = true);

// A rule another rule covers, so that it never admits or blocks a device the
// other would not. Judged on the rules as the device holds them, so "03" and
// "3", or "*" and "FF", are the same value here.
//   Duplicate: the same rule as an earlier one of its list (the white list's
//              channels compared up to the channel count).
//   Covered:   another rule of the same list matches every device this one
//              matches (each of its fields is "any" or this rule's value) and,
//              in the white list, maps every channel this one maps.
//   Shadowed:  a white-list rule whose every device a black-list rule blocks:
//              it can never admit anything.
// A white-list rule that maps no channel is left out: it admits nothing, and
// policyWarnings says so. One finding per rule; a rule that is shadowed is not
// also said to be covered.
// Deleting such a rule changes no verdict, with one exception: a shadowed rule
// that is the white list's only rule keeps the list from being empty, and an
// empty white list admits every device (changesVerdicts, and its text says
// so). When every white-list rule is shadowed, deleting one changes nothing
// but deleting them all would, and their texts say that too.
struct CoverFinding
{
    enum class Kind
    {
        Duplicate,
        Covered,
        Shadowed
    };
    Kind kind = Kind::Covered;
    bool whiteList = false; // the rule that can never matter ...
    int rule = 0;           // ... its 1-based place in its list
    bool byWhiteList = false; // the rule that makes it so ...
    int byRule = 0;           // ... and its place
    QString text;             // the warning, naming both rules and why
    bool changesVerdicts = false; // deleting the rule would change who gets in
};

QList<CoverFinding> coverFindings(const PolicyImage& image, int channelCount);
// On the policy's image; none for a policy the image cannot carry (writeRefusal).
QList<CoverFinding> coverFindings(const Policy& policy);
// The findings' texts, as policyWarnings gives them.
QStringList coverWarnings(const Policy& policy);

} // namespace policy
