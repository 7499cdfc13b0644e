#pragma once

#include "device/deviceops.h"
#include "mgr/recentfiles.h"
#include "mgr/recovery.h"
#include "policy/devicecontent.h"
#include "policy/policy.h"
#include "ui/statuslog.h"

#include <QMainWindow>
#include <QModelIndex>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

class COMHandler256;
class DeviceController;
class PolicyDocument;
class PortStatusWidget;
class WLRuleEditDialog;
class CQTTriggerInstallCloseWnd;
class QAction;
class QItemSelection;
class QGridLayout;
class QPushButton;
class QScrollArea;
class QTableView;
class RuleListPanel;
class RuleTableModel;
class UserGuideWindow;
namespace policy {
struct Policy;
}

namespace Ui {
class MainWindowXRLConfigTool;
}

// The tool's main window: shows the policy being edited (a PolicyDocument,
// which holds its file, modified state and history), the policy read from the
// device, the port selection and the status panes.
class XRLConfigTool : public QMainWindow
{
    Q_OBJECT

public:
    // Asks the user for a policy file; returns an empty path when cancelled.
    // Replaceable so that the file choice can be made without a native dialog.
    using FileChooser = std::function<QString(QWidget* parent, bool save, const QString& caption,
                                              const QString& dir, const QString& filter)>;

    explicit XRLConfigTool(QWidget* parent = nullptr);
    ~XRLConfigTool() override;

    // The edited policy as it now is counts as what `path` holds (empty:
    // untitled): the title names it and the modified mark goes.
    void setCurrentFile(const QString& path);
    bool loadPolicy(const QString& path);
    bool savePolicy(const QString& path);
    void setFileChooser(FileChooser chooser);
    RecentFiles recentFiles() const { return m_recentFiles; }

    // The policy being edited, as the Custom Settings tab shows it.
    policy::Policy editedPolicy() const;
    // The policy the last Upload read, as Device Settings shows it.
    policy::Policy devicePolicy() const;

    // The policy being edited with its file and the history behind Edit >
    // Undo and Redo; the window's tables show it and put their edits into it.
    PolicyDocument* document() const { return m_document; }

    // Where Help > User guide finds the guide (docs/user-guide.md): the installed
    // copy beside the program (share/doc/xrl-config-tool/docs, docs\ on Windows),
    // which a build tree has too.
    static QString userGuidePath();

    // The tool is about to end without asking (an installer's close request,
    // SIGTERM, the end of the desktop session): an edited policy with unsaved
    // changes goes into this window's own recovery file (mgr/recovery.h). True
    // when nothing is lost: saved, unmodified, or kept.
    bool keepUnsavedPolicy();
    // This window's recovery file (null until it kept one).
    recovery::Entry recoveryEntry() const { return m_recovery.entry(); }
    // At start: for each policy kept in the user's own data folder, one question
    // whether to restore it (Restore shows it as unsaved, under its file's name;
    // over a restored one not saved yet, the unsaved-changes question comes
    // first) or discard it; a restored or discarded one is removed. One that
    // cannot be read, or is not this user's own, is said in the status pane and
    // left where it is. True when a policy was restored. Then opens `thenOpen`
    // (the files given at start) and after them those handed over meanwhile.
    bool offerRecovery(const QStringList& thenOpen = QStringList());
    // The system asked the tool to end (TerminationWatch): keeps the unsaved
    // policy, then ends the event loop with 128 + the signal's number, as a
    // program ended by that signal reports.
    void endOnTermination(int signalNumber);

public slots:
    void onProcessClicked();
    void onUploadClicked();
    void onCompareClicked();
    void onChannelCountChanged(const QString& text);
    void onComConnected(bool bConnected);
    void handleNew();
    bool handleSave();
    bool handleSaveAs();
    void handleOpen();
    // Files given from outside the window (the command line, a later start of the
    // tool, a drop): comes to the front, asks about unsaved changes as Open does,
    // then opens the first file. One policy is open at a time; the others are named
    // in the status pane and left alone. Files that come while the window asks
    // (about unsaved changes, or whether to restore a kept policy) wait their
    // turn: each is opened after the question before it, with its own question
    // when there are unsaved changes then.
    void openFiles(const QStringList& paths);
    void handleOpenRecent(const QString& path);
    void handleClearRecentFiles();
    // File > Export report...: the edited policy's report as a PDF file
    // (xrlconfigtool_report.cpp).
    void handleExportReport();
    bool exportReport(const QString& path);

signals:
    // Process or Upload has ended and its lines are in the status pane.
    void operationFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setupTables();
    void initPolicyTables();
    void initDeviceTables();
    void resetTables(RuleTableModel* whiteList, QTableView* whiteView, RuleTableModel* blackList,
                     QTableView* blackView);
    void connectPolicyModel(RuleTableModel* model);
    // A change of a rule or of the lists is an edit of the document; the marks
    // of a comparison are not.
    void onPolicyDataChanged(const QVector<int>& roles);
    // Puts the change just made in the tables into the document as one step.
    void recordEdit(const QString& text);
    // The policy two tables show, at the selected channel count.
    policy::Policy shownPolicy(const RuleTableModel* whiteList, const RuleTableModel* blackList) const;
    // What the Custom Settings tables hold now.
    policy::Policy tablesPolicy() const;
    // The tables show the document's policy (an undo, redo, open, new, restore).
    void showDocumentPolicy();
    // Shows `p` in the Custom Settings tables; records nothing.
    void applyPolicy(const policy::Policy& p);
    // The document's file in the title and the recent files.
    void showFile(const QString& path);

    // Menus, shortcuts and tab order (mainwindowactions.cpp), once every
    // control they name exists.
    void setupActions();
    void setupFileMenu();
    void setupEditMenu();
    void setupHelpMenu();
    void setupDeviceShortcuts();
    void setupTabOrder();
    void showUserGuide();
    void showAbout();
    // "Compare with device" (xrlconfigtool_compare.cpp).
    void setupCompare();
    void clearComparison();

    // Lets the rule editor fill its fields from real devices.
    void offerDeviceSources(WLRuleEditDialog& editor);
    // Starts the read of the device attached to the switch, answered by
    // DeviceController::attachedRead; false with the reason when it cannot start.
    bool startAttachedRead(QString& error);
    // "Who gets in..." (xrlconfigtool_whogetsin.cpp): its buttons, the dialog
    // for the current tab's policy, the marks of rules that never matter.
    void setupWhoGetsIn();
    void showWhoGetsIn();

    bool maybeSave();
    // Opens the files that wait (openFiles), in the order they came, unless a question is being asked.
    void openWaitingFiles();
    // Offers one kept policy (offerRecovery); false when the tool is ending meanwhile.
    bool offerKept(const recovery::Entry& entry, bool& restored);
    // Says how a save of the document into `path` went.
    bool reportSave(bool saved, const QString& path, const QString& reason);
    void updateRecentFilesMenu();
    // False when no geometry is stored (or it cannot be used).
    bool restoreWindowGeometry();
    // The size at the first start: an 8-channel white list and its
    // descriptions without a scroll bar, at most 1280 pixels wide.
    QSize defaultWindowSize() const;
    // Never shorter than the window's own floor, nor than its controls need
    // with the desktop's font and style, unless the screen is shorter: the
    // window then takes the screen's height and the lists scroll.
    void fitMinimumHeight();
    // The window, its frame included, within the screen's free area.
    void fitIntoScreen();
    // The screen's free area less the window's frame: where the window's inside may go.
    QRect roomOnScreen() const;
    QMargins expectedFrameMargins() const;
    // Moves the window so that `frame` (its outer rectangle) lies on its screen.
    void moveOntoScreen(const QRect& frame);
    // Puts each tab's two lists into a scrolling area (m_listAreas).
    void setupListAreas();
    // The port and channel selectors side by side, or the channels under the
    // port (stacked) on a screen too narrow for both in a row.
    void setupSelectorRow();
    void arrangeSelectors(bool stacked);
    // Names for screen readers of every control, table and status pane.
    void setupAccessibleNames();
    void storeWindowGeometry();
    QString chooseFile(bool save);

    // The port's light and words (PortStatusWidget) and the "Ready" message.
    void setupStatusBar();

    // Device operations (xrlconfigtool_device.cpp), run by m_device.
    void setupDeviceController();
    void onWriteInspected(const deviceops::WriteResult& result, const deviceops::Inspection& inspection);
    void onWriteFinished(const deviceops::WriteResult& result);
    void reportWrite(const deviceops::WriteResult& result);
    void onUploadFinished(const deviceops::UploadResult& result);
    void reportConnectedDevice(const deviceops::UploadResult& result);

    // Process and Upload never run inside each other: both buttons are off while one runs.
    bool beginOperation();
    void endOperation();
    // Starts an operation on m_device; when a rule editor's read of the attached
    // device still runs there, as soon as that has answered.
    void startOnDevice(std::function<bool()> start);
    void onAttachedRead();

    std::unique_ptr<Ui::MainWindowXRLConfigTool> ui;
    CQTTriggerInstallCloseWnd* m_triggerWnd = nullptr;
    COMHandler256* m_comHandler = nullptr;
    PortStatusWidget* m_portStatus = nullptr;
    PolicyDocument* m_document = nullptr;
    RuleTableModel* m_policyWhiteList = nullptr;
    RuleTableModel* m_policyBlackList = nullptr;
    RuleTableModel* m_deviceWhiteList = nullptr;
    RuleTableModel* m_deviceBlackList = nullptr;
    RuleListPanel* m_whitePanel = nullptr;
    RuleListPanel* m_blackPanel = nullptr;
    StatusLog m_statusLog;
    // The Device Settings tab's own pane: what Upload and Compare report.
    StatusLog m_deviceLog;
    int channelCount = 4;
    FileChooser m_fileChooser;
    RecentFiles m_recentFiles;
    QList<QAction*> m_recentFileActions;
    bool m_operationRunning = false;
    QPushButton* m_compareButton = nullptr;
    // The "Who gets in..." buttons beside each tab's lists.
    QPushButton* m_whoGetsInButton = nullptr;
    QPushButton* m_whoGetsInDeviceButton = nullptr;
    // Runs Process and Upload away from this thread.
    DeviceController* m_device = nullptr;
    // The write a running Process makes, fixed when it starts.
    deviceops::WriteRequest m_pendingWrite;
    // An operation waiting for m_device to finish a rule editor's read.
    std::function<bool()> m_deferredStart;
    int m_minimumHeightFloor = 0;
    // The lists of each tab, which scroll when the screen is too short for them.
    QList<QScrollArea*> m_listAreas;
    QGridLayout* m_selectorGrid = nullptr;
    bool m_selectorsStacked = false;
    bool m_shownOnce = false;
    // Set while the window shows the document's policy in the tables (undo,
    // redo, open): their changes are no edit.
    bool m_applyingPolicy = false;
    // Set while an edit of the tables goes into the document: the tables show it already.
    bool m_recording = false;
    // What the last Upload read: what the device holds (its block as it is) and
    // the device's channel count (-1: not known).
    policy::DeviceContent m_uploadedContent = policy::unreadableContent(QString());
    int m_uploadedChannelCount = -1;
    // The USB device attached to the switch when Upload read it (present false: none, or not read).
    UsbPeripheral m_uploadedAttached;
    // This window's recovery file. Written by a session end that was then
    // cancelled, it is removed again when the window closes after asking.
    recovery::Keeper m_recovery;
    // Files given from outside that wait while the window asks a question; set
    // while one is asked (the question's own event loop may bring more).
    QList<QStringList> m_filesToOpen;
    int m_asking = 0;
    class Asking;
    // The tool is ending: nothing more is asked or opened.
    bool m_ending = false;
    // Help > User guide's window, made the first time it is asked for.
    UserGuideWindow* m_userGuide = nullptr;
};
