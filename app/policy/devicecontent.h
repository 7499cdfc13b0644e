#pragma once

#include "policy/policy.h"
#include "policy/policyimage.h"

#include <QByteArray>
#include <QString>

// What a device holds, decided once from the 512 bytes it returned: a policy
// (its rules and the block's SHA-256), an erased block, a block that is no
// policy, or nothing known because the read failed. Every face (xrlctl read,
// diff, explain and restore, the window's Upload, Compare and Who gets in,
// the backups, the Ansible module through xrlctl's JSON) answers from it.
namespace policy {

struct DeviceContent
{
    enum class Kind
    {
        Policy,     // format word, checksum, slot markers and channel bits all mean something
        Erased,     // every byte 0xFF: nothing was ever written, or it was wiped
        NotAPolicy, // the bytes are no policy of this device (see reason)
        Unreadable  // the read failed (see reason)
    };

    Kind kind = Kind::Unreadable;
    // NotAPolicy: what is wrong ("checksum wrong", "format word 0x0000, not 1",
    // "white-list slot 2 has marker 5a"); Unreadable: the read's error text.
    QString reason;
    int channelCount = 0;   // the channel count the block was judged for; 0 when not judged
    PolicyImage image{};    // the block as read (all 0xFF when unreadable)
    QByteArray imageSha256; // hex, of the block; empty when unreadable
    Policy policy;          // Policy: the rules read for channelCount

    bool isPolicy() const { return kind == Kind::Policy; }
    bool wasRead() const { return kind != Kind::Unreadable; }
    bool operator==(const DeviceContent& other) const;
    bool operator!=(const DeviceContent& other) const { return !(*this == other); }
};

// The judgement of a block for a device of `channelCount` channels. A white
// list's channel bits past the count mean nothing to the device: this tool
// writes them 0, another tool may set them all; a mix of both is a block
// made for another channel count. A count outside 1..16 (not known) leaves
// the channel bits unjudged.
DeviceContent classifyBlock(const PolicyImage& image, int channelCount);

// A read that failed, with its error text.
DeviceContent unreadableContent(const QString& reason);

// The JSON field's value: "policy", "erased", "not-a-policy", "unreadable".
QString deviceHoldsName(DeviceContent::Kind kind);

// For people, after "holds": "no policy: it is erased" and the like.
//   Policy:     "a policy for 4 channels: 2 white-list and 1 black-list rules"
//   Erased:     "no policy: it is erased"
//   NotAPolicy: "no policy: its block is not a policy (checksum wrong)"
//   Unreadable: "nothing known: the read failed (<reason>)"
QString holdsText(const DeviceContent& content);

// Why it holds no policy, for a sentence: "it is erased", "its block is not a
// policy (checksum wrong)", "it could not be read (<reason>)"; empty for a policy.
QString noPolicyReason(const DeviceContent& content);

// The line a face says when the device holds no policy:
// "The device holds no policy: it is erased."
QString noPolicyText(const DeviceContent& content);

} // namespace policy
