#include "ui/policyeditor.h"

#include "policy/policy.h"
#include "policy/policydocument.h"
#include "ui/rulelistpanel.h"
#include "ui/ruletablemodel.h"
#include "ui/statuslog.h"
#include "ui/windowtext.h"
#include "ui_xrlconfigtool.h"

#include <QComboBox>
#include <QTableView>
#include <algorithm>

PolicyEditor::PolicyEditor(Ui::MainWindowXRLConfigTool* form, PolicyDocument* document, StatusLog& statusLog,
                           QObject* parent)
    : QObject(parent), ui(form), m_document(document), m_statusLog(statusLog)
{
    m_channelCount = ui->comboBoxChannelCount->currentText().toInt();
    // The document is what the Custom Settings tab shows: its policy in the tables.
    connect(m_document, &PolicyDocument::policyChanged, this, &PolicyEditor::showDocumentPolicy);

    m_policyWhiteList = new RuleTableModel(true, channelCount(), this);
    m_policyBlackList = new RuleTableModel(false, channelCount(), this);
    // One panel edits each list of the policy.
    m_whitePanel = new RuleListPanel(m_policyWhiteList,
                                     {ui->tableViewWhiteList, ui->pushButtonAddWl, ui->pushButtonEditWl,
                                      ui->pushButtonDeleteWl, ui->pushButtonUpWl, ui->pushButtonDownWl},
                                     this);
    m_blackPanel = new RuleListPanel(m_policyBlackList,
                                     {ui->tableViewBlackList, ui->pushButtonAddBl, ui->pushButtonEditBl,
                                      ui->pushButtonDeleteBl, ui->pushButtonUpBl, ui->pushButtonDownBl},
                                     this);
    for (RuleListPanel* panel : {m_whitePanel, m_blackPanel})
        connect(panel, &RuleListPanel::warning, this, [this](const QString& text) { m_statusLog.writeWarning(text); });
    initPolicyTables();
    connectPolicyModel(m_policyWhiteList);
    connectPolicyModel(m_policyBlackList);
}

void PolicyEditor::setEditorSetup(std::function<void(WLRuleEditDialog&)> setup)
{
    for (RuleListPanel* panel : {m_whitePanel, m_blackPanel})
        panel->setEditorSetup(setup);
}

void PolicyEditor::connectPolicyModel(RuleTableModel* model)
{
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) { onPolicyDataChanged(roles); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this]() { recordEdit(trWindow("Add rule")); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this]() { recordEdit(trWindow("Delete rule")); });
    connect(model, &QAbstractItemModel::rowsMoved, this, [this]() { recordEdit(trWindow("Move rule")); });
}

void PolicyEditor::onPolicyDataChanged(const QVector<int>& roles)
{
    // The marks of a comparison change how a rule looks, not the rule.
    const bool onlyMarks = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return role == Qt::BackgroundRole || role == Qt::ToolTipRole || role == Qt::DecorationRole ||
               role == Qt::AccessibleDescriptionRole;
    });
    if (onlyMarks)
        return;
    recordEdit(trWindow("Edit rule"));
}

void PolicyEditor::recordEdit(const QString& text)
{
    if (m_applyingPolicy)
        return;
    // A table that reports a change which changed nothing (OK in the editor
    // without an edit) is no step to undo and nothing to save (edit() says so).
    m_recording = true;
    m_document->edit(tablesPolicy(), text);
    m_recording = false;
}

void PolicyEditor::showDocumentPolicy()
{
    // The marks of a comparison belong to the rules as they were compared.
    emit documentPolicyShown();
    // An edit of the tables is in them already.
    if (!m_recording)
        applyPolicy(m_document->policy());
}

void PolicyEditor::applyPolicy(const policy::Policy& p)
{
    m_applyingPolicy = true;
    // A changed selection adjusts all four tables through onChannelCountChanged.
    for (int i = 0; i < ui->comboBoxChannelCount->count(); ++i) {
        if (ui->comboBoxChannelCount->itemText(i).toInt() == p.channelCount)
            ui->comboBoxChannelCount->setCurrentIndex(i);
    }
    m_policyWhiteList->setRules(p.whiteList);
    m_policyBlackList->setRules(p.blackList);
    ui->tableViewWhiteList->resizeColumnsToContents();
    ui->tableViewBlackList->resizeColumnsToContents();
    m_applyingPolicy = false;
}

policy::Policy PolicyEditor::shownPolicy(const RuleTableModel* whiteList, const RuleTableModel* blackList) const
{
    policy::Policy shown;
    shown.channelCount = channelCount();
    shown.whiteList = whiteList->rules();
    shown.blackList = blackList->rules();
    return shown;
}

policy::Policy PolicyEditor::tablesPolicy() const
{
    return shownPolicy(m_policyWhiteList, m_policyBlackList);
}

policy::Policy PolicyEditor::editedPolicy() const
{
    return m_document->policy();
}

void PolicyEditor::resetTables(RuleTableModel* whiteList, QTableView* whiteView, RuleTableModel* blackList,
                               QTableView* blackView)
{
    whiteList->clear();
    blackList->clear();
    whiteList->setChannelCount(channelCount());
    blackList->setChannelCount(channelCount());
    // The description column fills the rest (RuleTableView).
    for (QTableView* view : {whiteView, blackView})
        view->resizeColumnsToContents();
}

void PolicyEditor::initPolicyTables()
{
    resetTables(m_policyWhiteList, ui->tableViewWhiteList, m_policyBlackList, ui->tableViewBlackList);
}

void PolicyEditor::onChannelCountChanged(const QString& text)
{
    m_channelCount = text.toInt();
    // The switch is one step: the tables' own changes are part of it.
    const bool applying = m_applyingPolicy;
    m_applyingPolicy = true;
    for (RuleTableModel* model : {m_policyWhiteList, m_policyBlackList})
        model->setChannelCount(channelCount());
    m_applyingPolicy = applying;
    ui->tableViewWhiteList->resizeColumnsToContents();
    // Going from 8 to 4 channels drops the mappings of channels 5-8; a file
    // saved now would also hold the other channel count.
    recordEdit(trWindow("Switch to %1 channels").arg(channelCount()));
}
