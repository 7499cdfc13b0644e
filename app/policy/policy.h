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

// Parses a policy file's text with the refusals of Open; reason is plain text.
bool fromJson(const QByteArray& data, Policy& policy, QString& reason,
              const QList<int>& channelCounts = acceptedChannelCounts());

// Reads a policy file (regular files of at most 1 MiB, never blocking) and parses it.
bool readFile(const QString& path, Policy& policy, QString& reason);

// Writes the file so that the old content survives any failure.
bool writeFile(const QString& path, const Policy& policy, QString& reason);

// Every field the device cannot hold as written, one line each naming the list,
// the rule, the field and why: 'White-list rule 2, vendor ID "12345": does not
// fit in 4 hexadecimal digits'. Empty when every field fits.
QStringList fieldProblems(const Policy& policy);

// Fields whose value the device reads as "any" though not written as "*", one
// line each: "Black-list rule 1: class FF means any class on the device".
QStringList wildcardWarnings(const Policy& policy);

// The refusal Process would give before touching a device (more than five
// rules in a list); empty when the policy can be written.
QString writeRefusal(const Policy& policy);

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

// What differs between a and b as the device sees it: descriptions are not
// compared; field texts compare by the value they encode ("03" equals "3",
// any text holding "*" equals "*"; serial numbers as the device stores them);
// channel flags beyond the channel count are not compared. A different
// channel count makes every white-list rule differ in its channels as the
// image would.
QList<RuleDifference> compare(const Policy& a, const Policy& b);

} // namespace policy
