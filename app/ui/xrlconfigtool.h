#pragma once

#include "mgr/recentfiles.h"
#include "mgr/recovery.h"
#include "ui/statuslog.h"

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>

class COMHandler256;
class DevicePane;
class PolicyDocument;
class PolicyEditor;
class PortStatusWidget;
class ScreenFit;
class CQTTriggerInstallCloseWnd;
class QAction;
class QPushButton;
class UserGuideWindow;
namespace deviceops {
struct UploadResult;
}
namespace policy {
struct Policy;
}

namespace Ui {
class MainWindowXRLConfigTool;
}

// The tool's main window: the frame around the policy being edited (a
// PolicyDocument, which holds its file, modified state and history). It keeps
// the form, the menus, the file commands, recent files, recovery, the title,
// the status bar and close; its parts do the rest: the PolicyEditor the Custom
// Settings tables, the DevicePane the Device Settings tab and the commands on
// the device, ScreenFit the window's fit to the screen.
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
    // Help > User guide: the guide in its window (made the first time), raised.
    void showUserGuide();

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
    // The parts' own (PolicyEditor, DevicePane), by the names the window has always given them.
    void initPolicyTables();
    void initDeviceTables();
    void reportConnectedDevice(const deviceops::UploadResult& result);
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
    void showAbout();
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
    // Names for screen readers of every control, table and status pane.
    void setupAccessibleNames();
    void storeWindowGeometry();
    QString chooseFile(bool save);

    // The port's light and words (PortStatusWidget) and the "Ready" message.
    void setupStatusBar();

    std::unique_ptr<Ui::MainWindowXRLConfigTool> ui;
    CQTTriggerInstallCloseWnd* m_triggerWnd = nullptr;
    COMHandler256* m_comHandler = nullptr;
    PortStatusWidget* m_portStatus = nullptr;
    PolicyDocument* m_document = nullptr;
    // The window's parts: the Custom Settings tables, the Device Settings tab
    // with the commands on the device, the fit to the screen.
    PolicyEditor* m_editor = nullptr;
    DevicePane* m_devicePane = nullptr;
    ScreenFit* m_screenFit = nullptr;
    StatusLog m_statusLog;
    // The Device Settings tab's own pane: what Upload and Compare report.
    StatusLog m_deviceLog;
    FileChooser m_fileChooser;
    RecentFiles m_recentFiles;
    QList<QAction*> m_recentFileActions;
    // The "Who gets in..." buttons beside each tab's lists.
    QPushButton* m_whoGetsInButton = nullptr;
    QPushButton* m_whoGetsInDeviceButton = nullptr;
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
