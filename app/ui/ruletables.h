#pragma once

#include "policy/fields.h"
#include "policy/policy.h"

#include <QList>

class QStandardItem;
class QStandardItemModel;

// The window's rule tables as views of a policy: built from a value and turned
// back into one, so that the file format and the image have one implementation.
namespace ruletables {

using policy::Policy;
using policy::Rule;

// Clears the model and gives it the header of a white list (with
// channelCount map columns) or of a black list. No rows afterwards.
void initRuleListModel(QStandardItemModel* model, bool whiteList, int channelCount);

// Brings a white-list model's map columns to channelCount, keeping the
// flags of channels 1..min(old, new); new cells are unchecked.
void updateMapColumns(QStandardItemModel* model, int channelCount);

// Read-only cells of a rule row.
QStandardItem* makeTextItem(const QString& text);
QStandardItem* makeMapItem(bool checked);

// One row of items: seven fields, the channel flags (white list only; pass
// an empty vector for a black list) and the description. With
// withDescription false the row ends after the map cells.
QList<QStandardItem*> makeRuleRow(const QStringList& fields, const QVector<bool>& channels,
                                  const QString& description, bool withDescription = true);

enum class MoveDirection { Up, Down };

// Moves row `row` one place up or down when it is not already at that end.
// Returns the row that should be selected afterwards (row - 1 or row + 1),
// whether or not anything moved; it may lie outside the table.
int moveRow(QStandardItemModel* model, int row, MoveDirection direction);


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

} // namespace ruletables
