#include "policymodels.h"

#include "policylists.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace policy {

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
                while (rule.fields.size() < c)
                    rule.fields << QString();
                rule.fields << item->text();
            } else {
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
    policy.channelCount = channelCount;
    policy.whiteList = rulesFromModel(whiteList);
    policy.blackList = rulesFromModel(blackList);
    return policy;
}

} // namespace policy
