/*
 * Connects one rule table and its buttons to a RuleTableModel. The slots take the row from the
 * view's selection, open the rule editor where there are texts to enter, and then change the
 * model. The view follows through the model's signals, which also bring updateButtons() up to
 * date.
 */
#include "ui/rulelistpanel.h"

#include "policy/fields.h"
#include "ui/ruletablemodel.h"
#include "ui/windowtext.h"
#include "ui/wlruleeditdialog.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

RuleListPanel::RuleListPanel(RuleTableModel* model, const Widgets& widgets, QObject* parent)
    : QObject(parent), m_model(model), m_widgets(widgets)
{
    setObjectName(model->isWhiteList() ? QStringLiteral("whiteListPanel") : QStringLiteral("blackListPanel"));
    QTableView* view = m_widgets.view;
    // Must come before the selectionModel() connection below: setModel() gives the view a new
    // selection model, and a connection to an earlier one would miss later selections.
    view->setModel(m_model);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, &RuleListPanel::updateButtons);
    // A list replaced as a whole (undo, redo, open) or shortened drops the
    // selection without a selectionChanged: the buttons follow it all the same.
    connect(m_model, &QAbstractItemModel::modelReset, this, &RuleListPanel::updateButtons);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &RuleListPanel::updateButtons);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &RuleListPanel::updateButtons);
    connect(m_model, &QAbstractItemModel::rowsMoved, this, &RuleListPanel::updateButtons);
    connect(m_model, &QAbstractItemModel::layoutChanged, this, &RuleListPanel::updateButtons);
    connect(m_widgets.edit, &QPushButton::clicked, this, &RuleListPanel::editRule);
    connect(view, &QTableView::doubleClicked, this, &RuleListPanel::editRule);
    connect(m_widgets.add, &QPushButton::clicked, this, &RuleListPanel::addRule);
    connect(m_widgets.remove, &QPushButton::clicked, this, &RuleListPanel::deleteRule);
    connect(m_widgets.up, &QPushButton::clicked, this, &RuleListPanel::moveUp);
    connect(m_widgets.down, &QPushButton::clicked, this, &RuleListPanel::moveDown);
}

int RuleListPanel::selectedRow() const
{
    const QItemSelectionModel* selection = m_widgets.view->selectionModel();
    if (!selection || !selection->hasSelection())
        return -1;
    // The row of the first selected index stands for the whole selection, even if several rows are
    // selected.
    return selection->selectedIndexes().first().row();
}

void RuleListPanel::addRule()
{
    // appendRule() does not check the limit itself, so it is tested here, before the user fills in
    // a rule that has no place.
    if (m_model->rowCount() >= policy::kMaxRulesPerList) {
        emit warning(trWindow("Only %1 rules are allowed. You must delete a rule first.").arg(policy::kMaxRulesPerList));
        return;
    }
    WLRuleEditDialog editor(m_model->mapColumnCount());
    // The setup is optional, and calling an empty std::function would throw.
    if (m_editorSetup)
        m_editorSetup(editor);
    if (editor.exec() != QDialog::Accepted)
        return;
    m_model->appendRule(editor.rule());
    // Columns sized for the headers alone would cut the new texts.
    m_widgets.view->resizeColumnsToContents();
}

void RuleListPanel::editRule()
{
    const int row = selectedRow();
    if (row < 0)
        return;
    // The editor works on a copy of the rule, so cancelling leaves the model untouched.
    WLRuleEditDialog editor(m_model->rule(row), m_model->mapColumnCount());
    if (m_editorSetup)
        m_editorSetup(editor);
    if (editor.exec() != QDialog::Accepted)
        return;
    m_model->setRule(row, editor.rule());
    m_widgets.view->resizeColumnsToContents();
    m_widgets.view->selectRow(row);
}

void RuleListPanel::deleteRule()
{
    const int row = selectedRow();
    if (row >= 0)
        m_model->removeRule(row);
}

void RuleListPanel::moveUp()
{
    move(true);
}

void RuleListPanel::moveDown()
{
    move(false);
}

void RuleListPanel::move(bool up)
{
    const int row = selectedRow();
    if (row < 0)
        return;
    const int target =
        m_model->moveRule(row, up ? RuleTableModel::MoveDirection::Up : RuleTableModel::MoveDirection::Down);
    // At an end of the list the target lies outside the table, such as -1 for row 0 moved up;
    // selectRow() ignores it and the selection stays.
    m_widgets.view->selectRow(target);
    // The selection moved with the rule: nothing else tells the buttons.
    updateButtons();
}

void RuleListPanel::updateButtons()
{
    // Without a selection the row is -1 and all four buttons go off. With three rules, row 0
    // allows Down but not Up, and row 2 allows Up but not Down.
    const int row = selectedRow();
    m_widgets.edit->setEnabled(row >= 0);
    m_widgets.remove->setEnabled(row >= 0);
    m_widgets.up->setEnabled(row > 0);
    m_widgets.down->setEnabled(row >= 0 && row < m_model->rowCount() - 1);
}
