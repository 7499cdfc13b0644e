#pragma once

#include <QObject>
#include <functional>

class QPushButton;
class QTableView;
class RuleTableModel;
class WLRuleEditDialog;

// The editing of one rule list of the policy, the same for the white list and
// the black list: its table and its Add, Edit, Delete, Up and Down buttons.
// The rules are the model's; the panel only asks the rule editor and changes
// the model.
class RuleListPanel : public QObject
{
    Q_OBJECT

public:
    struct Widgets
    {
        QTableView* view = nullptr;
        QPushButton* add = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* remove = nullptr;
        QPushButton* up = nullptr;
        QPushButton* down = nullptr;
    };

    // The panel works on `model` shown in widgets.view; it is named after the
    // list ("whiteListPanel", "blackListPanel") so that it can be found.
    RuleListPanel(RuleTableModel* model, const Widgets& widgets, QObject* parent);

    // Prepares every rule editor before it opens (its device sources).
    void setEditorSetup(std::function<void(WLRuleEditDialog&)> setup) { m_editorSetup = std::move(setup); }

    // The selected rule, -1 when none.
    int selectedRow() const;

signals:
    // Something the user should read in the status pane (HTML).
    void warning(const QString& text);

public slots:
    void addRule();
    void editRule();
    void deleteRule();
    void moveUp();
    void moveDown();
    // Edit, Delete, Up and Down as the selection allows.
    void updateButtons();

private:
    void move(bool up);

    RuleTableModel* m_model;
    Widgets m_widgets;
    std::function<void(WLRuleEditDialog&)> m_editorSetup;
};
