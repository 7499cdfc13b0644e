#pragma once

#include "policy/policyimage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

// The policy as a plain value: what the window's tables show, what a policy
// file holds and what the device's image encodes. No models, no widgets: the
// window and the command line share this one implementation of the format,
// the image and the comparison.
namespace policy {

// One rule: the seven field texts as typed (class, subclass, protocol, vendor
// ID, product ID, device release, serial number; "*" = any), the channel
// flags (white list only; index 0 = channel 1) and the description.
struct Rule
{
    QStringList fields;
    QVector<bool> channels;
    QString description;

    bool operator==(const Rule& other) const;
    bool operator!=(const Rule& other) const { return !(*this == other); }
};

struct Policy
{
    int channelCount = 4;
    QList<Rule> whiteList;
    QList<Rule> blackList;

    bool operator==(const Policy& other) const;
    bool operator!=(const Policy& other) const { return !(*this == other); }
};

// Channel counts a policy file and the window accept.
const QList<int>& acceptedChannelCounts();

// The policy file's JSON text, byte for byte as the window writes it.
QByteArray toJson(const Policy& policy);

// Parses a policy file's text. A file means one thing or is refused (reason is
// plain text): the top level an object with "channelCount" (one of
// channelCounts) and "whitelist"/"blacklist" arrays (a missing list is empty),
// each rule as policycodec.h's rulesFromJson takes it, every field a value the
// device can hold as written (fieldProblems), no key given twice in an object. A key that looks like a known one
// ("whiteList", "black_list", "Values") is refused as a typo; other unknown keys
// are ignored with a line in `warnings`.
//
// FieldReading::ToMend (the window's Open) keeps a field that is only too long
// for the device (isTooLong: a serial number over 32 bytes), with a line in
// `warnings` naming the rule, so that the file opens and the rule can be
// mended; judgeWrite and writeFile still refuse it.
enum class FieldReading
{
    Strict,
    ToMend
};
bool fromJson(const QByteArray& data, Policy& policy, QString& reason,
              const QList<int>& channelCounts = acceptedChannelCounts(), QStringList* warnings = nullptr,
              FieldReading reading = FieldReading::Strict);

// Reads a policy file (regular files of at most 1 MiB, never blocking) and parses it.
bool readFile(const QString& path, Policy& policy, QString& reason, QStringList* warnings = nullptr,
              FieldReading reading = FieldReading::Strict);

// Writes the file so that the old content survives any failure. A policy the
// reader would refuse (fieldProblems: a serial number holding bytes that are
// not text, say) is refused, so whatever is saved opens as it was.
bool writeFile(const QString& path, const Policy& policy, QString& reason);

// The same for a file the user named: a symbolic link is written through, to the
// file it leads to (writeNamedFileDurably); the tool's own files use writeFile.
bool writeNamedFile(const QString& path, const Policy& policy, QString& reason);

// Every field the device cannot hold as written, one line each naming the list,
// the rule, the field and why: 'White-list rule 2, vendor ID "12345": does not
// fit in 4 hexadecimal digits'. Empty when every field fits. With
// exceptTooLong, a field that is only too long (isTooLong) is left out.
QStringList fieldProblems(const Policy& policy, bool exceptTooLong = false);

// Fields whose value the device reads as "any" though not written as "*", one
// line each: "Black-list rule 1: class FF means any class on the device".
QStringList wildcardWarnings(const Policy& policy);

// What is said of a policy that may be written: a field holding FF/FFFF
// (wildcardWarnings) and a white-list rule that maps no channel (it admits nothing).
QStringList policyWarnings(const Policy& policy);

// The refusal of a policy the image cannot carry (a field the device cannot
// hold, more than five rules in a list); empty when it can.
QString writeRefusal(const Policy& policy);

// The line of a policy with no rule at all.
QString emptyPolicyText();

// May this policy be written into a device, and what is said of it: the one
// decision of the window's Process, xrlctl write, restore and validate and the
// Ansible module. An empty policy is refused (emptyPolicyText) unless
// allowEmpty: it would wipe the device's policy.
struct WriteVerdict
{
    QStringList refusals;
    QStringList warnings;
    bool ok() const { return refusals.isEmpty(); }
};
WriteVerdict judgeWrite(const Policy& policy, bool allowEmpty = false);

// The device's image of the policy. Check writeRefusal first: a list of more
// than five rules is cut to five, and the build's error says so.
PolicyImageBuild toImage(const Policy& policy);

// The policy a device image holds, read for `channelCount` map columns:
// rules in slot order, empty slots skipped, descriptions empty.
Policy fromImage(const PolicyImage& image, int channelCount);

// One difference between two policies, rule by rule in list order.
struct RuleDifference
{
    enum class Kind
    {
        Changed, // both have a rule at this place; fields or channels differ
        Missing, // only the first policy has a rule here
        Extra    // only the second policy has a rule here
    };
    bool whiteList = true;
    int index = 0;              // 0-based place in its list
    Kind kind = Kind::Changed;
    QList<int> fieldColumns;    // for Changed: the differing fields (0..6) ...
    QList<int> channelIndexes;  // ... and channels (0-based)
    Rule first;                 // the rule of the first policy (empty when Extra)
    Rule second;                // the rule of the second policy (empty when Missing)
};

// Whether a device holds a policy file: the one answer of xrlctl diff, the
// window's Compare, write --check and --if-changed. It does when its block is a
// policy (classifyBlock for the device's channel count), made for the file's channel count, whose
// rules equal the file's as the device holds them: list by list in order, every
// field by the value the device keeps (numbers; the serial number's 32 bytes),
// the channels up to the channel count. Empty slots between rules, descriptions
// and bytes the device does not read (channel bits past the count) do not count.
// A block that is no policy holds no rules: every rule of the file is missing.
struct Holding
{
    bool policyBlock = false; // the device's block is a policy at all (classifyBlock)
    int fileChannels = 0;
    int deviceChannels = 0;
    QList<RuleDifference> differences; // file (first) against the device (second)
    bool sameBytes = false;    // the block is byte for byte the file's image

    bool channelsMatch() const { return fileChannels == deviceChannels; }
    bool holds() const { return policyBlock && channelsMatch() && differences.isEmpty(); }
};
Holding compareWithDevice(const Policy& file, const PolicyImage& device, int deviceChannels);

// What differs between a and b as the device sees it: descriptions are not
// compared; field texts compare by the value they encode ("03" equals "3",
// any text holding "*" equals "*"; serial numbers as the device stores them);
// channel flags beyond the channel count are not compared. A different
// channel count makes every white-list rule differ in its channels as the
// image would.
QList<RuleDifference> compare(const Policy& a, const Policy& b);

} // namespace policy
