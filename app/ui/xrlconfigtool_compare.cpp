#include "ui_xrlconfigtool.h"
#include "ui/xrlconfigtool.h"

#include "policy/policy.h"
#include "policy/fields.h"
#include "ui/ruletables.h"

#include <QBrush>
#include <QColor>
#include <QPushButton>
#include <QStandardItemModel>

// "Compare with device": the rules of the policy being edited against those
// the last Upload read, marked cell by cell in both tabs.

namespace {

const QColor kDifferenceColour(255, 214, 140);

// The cell of a rule row; null where a short rule (from a file) left it out:
// making one would change the rule.
QStandardItem* cellFor(QStandardItemModel* model, int row, int column)
{
    if (row < 0 || row >= model->rowCount() || column < 0 || column >= model->columnCount())
        return nullptr;
    return model->item(row, column);
}

void mark(QStandardItem* item, const QString& tip)
{
    if (!item)
        return;
    item->setBackground(kDifferenceColour);
    item->setToolTip(tip);
}

QString fieldText(const policy::Rule& rule, int column)
{
    const QString text = rule.fields.value(column);
    return text.isEmpty() ? QStringLiteral("(empty)") : text;
}

QString channelText(const policy::Rule& rule, int channel)
{
    return rule.channels.value(channel, false) ? QStringLiteral("mapped") : QStringLiteral("not mapped");
}

int columnOfChannel(int channel)
{
    return policy::ColFirstMap + channel;
}

} // namespace

void XRLConfigTool::setupCompare()
{
    m_compareButton = new QPushButton(tr("Compare with device"), this);
    m_compareButton->setObjectName(QStringLiteral("pushButtonCompare"));
    m_compareButton->setToolTip(tr("Mark the rules in which the edited policy and the device differ"));
    m_compareButton->setFont(ui->pushButtonUpload->font());
    // Only a successful Upload gives something to compare with.
    m_compareButton->setEnabled(false);
    ui->verticalLayout_16->insertWidget(ui->verticalLayout_16->indexOf(ui->pushButtonUpload) + 1, m_compareButton);
    connect(m_compareButton, &QPushButton::clicked, this, &XRLConfigTool::onCompareClicked);
}

void XRLConfigTool::clearComparison()
{
    for (QStandardItemModel* model : {m_policyWhiteList.get(), m_policyBlackList.get(), m_deviceWhiteList.get(),
                                      m_deviceBlackList.get()}) {
        if (!model)
            continue;
        for (int r = 0; r < model->rowCount(); ++r) {
            for (int c = 0; c < model->columnCount(); ++c) {
                QStandardItem* item = model->item(r, c);
                if (item && item->data(Qt::BackgroundRole).isValid()) {
                    item->setData(QVariant(), Qt::BackgroundRole);
                    item->setData(QVariant(), Qt::ToolTipRole);
                }
            }
        }
    }
}

void XRLConfigTool::onCompareClicked()
{
    if (m_operationRunning)
        return;
    clearComparison();
    // The device keeps no descriptions; compare() leaves them out.
    const policy::Policy edited =
        ruletables::fromModels(m_policyWhiteList.get(), m_policyBlackList.get(), channelCount);
    const policy::Policy device =
        ruletables::fromModels(m_deviceWhiteList.get(), m_deviceBlackList.get(), channelCount);
    const QList<policy::RuleDifference> differences = policy::compare(edited, device);

    for (const policy::RuleDifference& d : differences) {
        QStandardItemModel* mine = d.whiteList ? m_policyWhiteList.get() : m_policyBlackList.get();
        QStandardItemModel* theirs = d.whiteList ? m_deviceWhiteList.get() : m_deviceBlackList.get();
        switch (d.kind) {
        case policy::RuleDifference::Kind::Changed:
            for (int column : d.fieldColumns) {
                mark(cellFor(mine, d.index, column), tr("The device holds: %1").arg(fieldText(d.second, column)));
                mark(cellFor(theirs, d.index, column),
                     tr("The edited policy holds: %1").arg(fieldText(d.first, column)));
            }
            for (int channel : d.channelIndexes) {
                const int column = columnOfChannel(channel);
                mark(cellFor(mine, d.index, column),
                     tr("The device holds: %1").arg(channelText(d.second, channel)));
                mark(cellFor(theirs, d.index, column),
                     tr("The edited policy holds: %1").arg(channelText(d.first, channel)));
            }
            break;
        case policy::RuleDifference::Kind::Missing:
            for (int c = 0; c < mine->columnCount(); ++c)
                mark(cellFor(mine, d.index, c), tr("The device holds no rule here"));
            break;
        case policy::RuleDifference::Kind::Extra:
            for (int c = 0; c < theirs->columnCount(); ++c)
                mark(cellFor(theirs, d.index, c), tr("The edited policy holds no rule here"));
            break;
        }
    }

    m_statusLog.setTarget(ui->textEditLog_2);
    if (differences.isEmpty())
        m_statusLog.writeInfo(tr("The device holds the edited policy"));
    else
        m_statusLog.writeWarning(tr("The device differs in %1 rules").arg(differences.size()));
    m_statusLog.setTarget(ui->textEditLog);
}
