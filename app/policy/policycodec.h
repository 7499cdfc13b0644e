#pragma once

#include "policy/policy.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

// One rule list in the policy file and in the device image: the pieces behind
// the whole-policy functions of policy.h, shared with the table-model adapters.
namespace policy {

// A list's entries in the file: "values", "description" and, for a white list,
// "channels". Values beyond seven and flags beyond channelCount are left out,
// as Open would refuse them.
QJsonArray rulesToJson(const QList<Rule>& rules, bool whiteList, int channelCount);

// The rules of a list's entries, or a refusal that names the list, the rule
// and the field: each entry an object whose "values" are exactly seven texts,
// whose "channels" (white list; may be missing) are at most channelCount
// true/false flags and whose "description" is a text. A key that looks like
// one of these (letter case, "_"/"-", two letters) is refused as a typo; other
// unknown keys give a warning.
// Black-list "channels" are ignored with a warning (such a rule blocks on every
// channel). Field texts are checked by the caller.
bool rulesFromJson(const QJsonArray& entries, bool whiteList, int channelCount, QList<Rule>& rules,
                   QString& reason, QStringList& warnings);

// The one of `known` that `key` was probably meant to be (equal but for letter
// case, "_" and "-", or at most two letters apart); empty when key is one of
// them or like none.
QString similarKey(const QString& key, const QStringList& known);

// Writes the rules into the slots at listOffset, rule 0 first. Never writes
// past the fifth slot; returns false when rules were left out. A missing field
// encodes as an empty one (0; serial all zeros), a missing flag as not mapped.
[[nodiscard]] bool encodeRules(PolicyImage& image, int listOffset, const QList<Rule>& rules,
                               int channelCount);

// The rules in the five slots at listOffset, empty slots skipped: seven field
// texts each and, with withChannels, channelCount flags (beyond the 16th not mapped).
QList<Rule> decodeRules(const PolicyImage& image, int listOffset, bool withChannels, int channelCount);

// The line for a list with more rules than a device has slots.
QString tooManyRulesText(bool whiteList, int rules);

} // namespace policy
