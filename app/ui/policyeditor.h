#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <functional>

class PolicyDocument;
class QTableView;
class RuleListPanel;
class RuleTableModel;
class StatusLog;
class WLRuleEditDialog;
namespace policy {
struct Policy;
}

namespace Ui {
class MainWindowXRLConfigTool;
}

// The Custom Settings tab's tables over a PolicyDocument: they show the
// document's policy, and each change made in them goes into the document as
// one step to undo. Also holds the channel count the channel selector shows.
class PolicyEditor : public QObject
{
    Q_OBJECT

public:
    // Works on the form's Custom Settings tables and their buttons; the rule
    // lists' warnings go to `statusLog`.
    PolicyEditor(Ui::MainWindowXRLConfigTool* ui, PolicyDocument* document, StatusLog& statusLog,
                 QObject* parent = nullptr);

    RuleTableModel* whiteList() const { return m_policyWhiteList; }
    RuleTableModel* blackList() const { return m_policyBlackList; }
    // The channel count the channel selector shows.
    int channelCount() const { return m_channelCount; }

    // The policy being edited, as the Custom Settings tab shows it.
    policy::Policy editedPolicy() const;
    // The policy two tables show, at the selected channel count.
    policy::Policy shownPolicy(const RuleTableModel* whiteList, const RuleTableModel* blackList) const;

    void initPolicyTables();
    // Empties two tables and sets them to the selected channel count.
    void resetTables(RuleTableModel* whiteList, QTableView* whiteView, RuleTableModel* blackList,
                     QTableView* blackView);
    // The channel selector shows `text`: the policy's tables follow, as one step.
    void onChannelCountChanged(const QString& text);
    // Called with each rule editor the lists open, before it shows.
    void setEditorSetup(std::function<void(WLRuleEditDialog&)> setup);

signals:
    // The tables are about to show another policy of the document (an undo,
    // redo, open, new, restore): what a comparison marked no longer holds.
    void documentPolicyShown();

private:
    void connectPolicyModel(RuleTableModel* model);
    // A change of a rule or of the lists is an edit of the document; the marks
    // of a comparison are not.
    void onPolicyDataChanged(const QVector<int>& roles);
    // Puts the change just made in the tables into the document as one step.
    void recordEdit(const QString& text);
    // What the Custom Settings tables hold now.
    policy::Policy tablesPolicy() const;
    // The tables show the document's policy (an undo, redo, open, new, restore).
    void showDocumentPolicy();
    // Shows `p` in the Custom Settings tables; records nothing.
    void applyPolicy(const policy::Policy& p);

    Ui::MainWindowXRLConfigTool* ui;
    PolicyDocument* m_document;
    StatusLog& m_statusLog;
    RuleTableModel* m_policyWhiteList = nullptr;
    RuleTableModel* m_policyBlackList = nullptr;
    RuleListPanel* m_whitePanel = nullptr;
    RuleListPanel* m_blackPanel = nullptr;
    int m_channelCount = 4;
    // Set while the tables show the document's policy (undo, redo, open):
    // their changes are no edit.
    bool m_applyingPolicy = false;
    // Set while an edit of the tables goes into the document: the tables show it already.
    bool m_recording = false;
};
