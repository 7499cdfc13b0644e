#pragma once

#include "policy/policy.h"

#include <QJsonArray>
#include <QList>
#include <QString>

// One rule list in the policy file and in the device image: the pieces behind
// the whole-policy functions of policy.h, shared with the table-model adapters.
namespace policy {

// A list's entries in the file: "values", "description" and, for a white list,
// "channels". Values beyond seven and flags beyond channelCount are left out,
// as Open would refuse them.
QJsonArray rulesToJson(const QList<Rule>& rules, bool whiteList, int channelCount);

// The rules of a list's entries as the file holds them, unchecked: "values"
// and "channels" as many as there are (texts and flags of another JSON type
// read as "" and false), black-list "channels" ignored.
QList<Rule> rulesFromJson(const QJsonArray& entries, bool whiteList);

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
