#pragma once

#include "policy.h"

#include <QList>

class QStandardItemModel;

// The window's rule tables as views of a policy: built from a value and turned
// back into one, so that the file format and the image have one implementation.
namespace policy {

// Clears both models, gives them the headers for policy.channelCount and one
// row per rule: the rule's field texts from column 0 and its flags from the
// first map column, as many as it holds (no cell where it holds none).
void toModels(const Policy& policy, QStandardItemModel* whiteList, QStandardItemModel* blackList);

// Appends one row per rule to a model that has its header already.
void appendRules(QStandardItemModel* model, const QList<Rule>& rules, bool whiteList);

// The rules a model shows, one per row. Fields and flags are read by column
// up to the last cell present, so rows of a file that left cells out turn back
// into the same short rule; a cell missing before a present one reads as ""
// (a flag as not mapped). The last column is the description; the columns
// between the fields and it are the channel map.
QList<Rule> rulesFromModel(const QStandardItemModel* model);

// The policy the two models show; either may be null (no rules).
Policy fromModels(const QStandardItemModel* whiteList, const QStandardItemModel* blackList, int channelCount);

} // namespace policy
