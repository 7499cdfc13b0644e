/*
 * Builds QStandardItemModel tables from a policy and reads them back. toModels sets the headers
 * first, because appendRules takes the last column for the description and the columns between it
 * and the fields for the map; rulesFromModel relies on the same layout. A missing item stands for
 * a value the rule does not hold, which is how short rules survive the way there and back.
 */
#include "ui/ruletables.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace ruletables {

using namespace policy;

namespace {
// Columns a white list has besides its map columns: seven fields and the
// description.
constexpr int kFixedColumns = kRuleFieldCount + 1;
} // namespace

void initRuleListModel(QStandardItemModel* model, bool whiteList, int channelCount)
{
    model->clear();
    const QStringList headers = fieldHeaders();
    for (int c = 0; c < headers.size(); ++c)
        model->setHorizontalHeaderItem(c, new QStandardItem(headers.at(c)));
    int next = kRuleFieldCount;
    if (whiteList) {
        for (int k = 1; k <= channelCount; ++k)
            model->setHorizontalHeaderItem(next++, new QStandardItem(mapHeader(k)));
    }
    model->setHorizontalHeaderItem(next, new QStandardItem(descriptionHeader()));
}

void updateMapColumns(QStandardItemModel* model, int channelCount)
{
    const int columns = model->columnCount();
    if (columns < kFixedColumns)
        return; // not a white-list layout
    // With 16 columns and four channels wanted, surplus is 16 - 4 - 8 = 4: columns 11 to 14 go and
    // the description in 15 stays. With 12 columns and eight wanted it is -4, and four columns go
    // in at 11, before the description.
    const int surplus = columns - channelCount - kFixedColumns;
    if (surplus > 0) {
        // The last map columns go; those of channels 1..N keep their flags.
        model->removeColumns(columns - surplus - 1, surplus);
    } else if (surplus < 0) {
        const int first = columns - 1;
        const int added = -surplus;
        model->insertColumns(first, added);
        for (int k = 1; k <= channelCount; ++k)
            model->setHorizontalHeaderItem(ColFirstMap + k - 1, new QStandardItem(mapHeader(k)));
        // Without items the new cells would read as flags the rule does not hold.
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int c = first; c < first + added; ++c)
                model->setItem(row, c, makeMapItem(false));
        }
    }
}

QStandardItem* makeTextItem(const QString& text)
{
    auto* item = new QStandardItem(text);
    item->setEditable(false);
    return item;
}

QStandardItem* makeMapItem(bool checked)
{
    auto* item = new QStandardItem;
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    // The box is shown but only the rule editor changes it.
    item->setFlags(item->flags() & ~(Qt::ItemIsEditable | Qt::ItemIsUserCheckable));
    return item;
}

QList<QStandardItem*> makeRuleRow(const QStringList& fields, const QVector<bool>& channels,
                                  const QString& description, bool withDescription)
{
    QList<QStandardItem*> row;
    // Missing fields become the wildcard here, whereas appendRules leaves such cells out. The
    // flags are taken as they come, so channels must have one entry per map column for the
    // description to land in its own column.
    for (int c = 0; c < kRuleFieldCount; ++c)
        row << makeTextItem(c < fields.size() ? fields.at(c) : kWildcard);
    for (bool mapped : channels)
        row << makeMapItem(mapped);
    if (withDescription)
        row << makeTextItem(description);
    return row;
}

int moveRow(QStandardItemModel* model, int row, MoveDirection direction)
{
    const int target = direction == MoveDirection::Up ? row - 1 : row + 1;
    // takeRow shortens the model before the insertion, so target needs no correction: of three
    // rows, row 0 goes out and back in at 1, behind the former row 1.
    if (row >= 0 && row < model->rowCount() && target >= 0 && target < model->rowCount())
        model->insertRow(target, model->takeRow(row));
    return target;
}


void toModels(const Policy& policy, QStandardItemModel* whiteList, QStandardItemModel* blackList)
{
    initRuleListModel(whiteList, true, policy.channelCount);
    initRuleListModel(blackList, false, policy.channelCount);
    appendRules(whiteList, policy.whiteList, true);
    appendRules(blackList, policy.blackList, false);
}

void appendRules(QStandardItemModel* model, const QList<Rule>& rules, bool whiteList)
{
    const int descriptionColumn = model->columnCount() - 1;
    const int mapColumns = whiteList ? qMax(0, descriptionColumn - ColFirstMap) : 0;
    for (const Rule& rule : rules) {
        // Read once per rule: setting an item at this row adds the row, and rowCount() would then
        // point to the next.
        const int row = model->rowCount();
        for (int c = 0; c < qMin(rule.fields.size(), kRuleFieldCount); ++c)
            model->setItem(row, c, makeTextItem(rule.fields.at(c)));
        for (int k = 0; k < qMin(rule.channels.size(), mapColumns); ++k)
            model->setItem(row, ColFirstMap + k, makeMapItem(rule.channels.at(k)));
        model->setItem(row, descriptionColumn, makeTextItem(rule.description));
    }
}

QList<Rule> rulesFromModel(const QStandardItemModel* model)
{
    QList<Rule> rules;
    if (!model)
        return rules;
    const int descriptionColumn = model->columnCount() - 1;
    for (int r = 0; r < model->rowCount(); ++r) {
        Rule rule;
        for (int c = 0; c < descriptionColumn; ++c) {
            const QStandardItem* item = model->item(r, c);
            if (!item)
                continue;
            if (c < ColFirstMap) {
                // Fills the gap left by missing cells: with items in columns 0 and 3 alone, two
                // empty texts go in before the fourth field.
                while (rule.fields.size() < c)
                    rule.fields << QString();
                rule.fields << item->text();
            } else {
                // Columns come in rising order, so this can only lengthen the list; skipped
                // channels become false and the present flag lands at its own index.
                rule.channels.resize(c - ColFirstMap);
                rule.channels << (item->checkState() == Qt::Checked);
            }
        }
        if (const QStandardItem* item = model->item(r, descriptionColumn))
            rule.description = item->text();
        rules << rule;
    }
    return rules;
}

Policy fromModels(const QStandardItemModel* whiteList, const QStandardItemModel* blackList, int channelCount)
{
    Policy policy;
    // The count is the caller's, not derived from the columns of the models.
    policy.channelCount = channelCount;
    policy.whiteList = rulesFromModel(whiteList);
    policy.blackList = rulesFromModel(blackList);
    return policy;
}

} // namespace ruletables
