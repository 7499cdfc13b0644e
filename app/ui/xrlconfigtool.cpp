#include "ui/xrlconfigtool.h"

#include "xrl_version.h"

#include "device/comhandler256.h"
#include "device/deviceops.h"
#include "cqtabstractserializer.h"
#include "mgr/cqtconfigmgr.h"
#include "mgr/cqttriggerinstallclosewnd.h"
#include "mgr/recovery.h"
#include "policy/policy.h"
#include "policy/fields.h"
#include "policy/printable.h"
#include "device/devicecontroller.h"
#include "ui/rulelistpanel.h"
#include "ui/ruletablemodel.h"
#include "platform/serialdeviceenumerator.h"
#include "ui_xrlconfigtool.h"
#include "ui/usbdevicepicker.h"
#include "ui/userguidewindow.h"
#include "policy/usbperipheral.h"
#include "ui/wlruleeditdialog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QUrl>
#include <algorithm>
#include <cstdio>

static void initResources()
{
    // The pictures live in a static library: their registration must be pulled in.
    Q_INIT_RESOURCE(xrlconfigtool);
}

namespace {

const QString kApplicationName = QStringLiteral("XRL Configuration Tool");
const QString kApplicationVersion = QStringLiteral(XRL_VERSION);
const QString kUntitledName = QStringLiteral("untitled.txt");
const QString kLedRedPath = QStringLiteral(":/XRLConfigTool/Resources/led_red.png");
const QString kLedYellowPath = QStringLiteral(":/XRLConfigTool/Resources/led_yellow.png");
constexpr int kStatusFontPixels = 14;
constexpr int kLedPixels = 16;
const QString kSettingsSection = QStringLiteral("config");
const QString kSettingsGroup = QStringLiteral("window");
const QString kGeometryKey = QStringLiteral("geometry");
constexpr int kReadyMessageMs = 2000;

QString trWindow(const char* text)
{
    return QCoreApplication::translate("MainWindowXRLConfigTool", text);
}

// The platform's keys for a command; a platform that has none for it (Save As
// and Quit on some) gets the usual Linux desktop key.
void setStandardShortcuts(QAction* action, QKeySequence::StandardKey key, const QString& fallback)
{
    const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    action->setShortcuts(keys.isEmpty() ? QList<QKeySequence>{QKeySequence(fallback)} : keys);
}

// One step of the edited policy's history: the whole policy before and after
// (five rules a list make it small). The change has been made when the step is
// pushed, so its first redo does nothing.
class PolicyChange : public QUndoCommand
{
public:
    PolicyChange(std::function<void(const policy::Policy&)> apply, policy::Policy before, policy::Policy after,
                 const QString& text)
        : QUndoCommand(text), m_apply(std::move(apply)), m_before(std::move(before)), m_after(std::move(after))
    {
    }
    void undo() override { m_apply(m_before); }
    void redo() override
    {
        if (m_done) {
            m_done = false;
            return;
        }
        m_apply(m_after);
    }

private:
    std::function<void(const policy::Policy&)> m_apply;
    policy::Policy m_before;
    policy::Policy m_after;
    bool m_done = true;
};

} // namespace

XRLConfigTool::XRLConfigTool(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindowXRLConfigTool)
{
    initResources();

    ui->setupUi(this);
    setupSelectorRow();
    setupListAreas();
    ui->comboBoxChannelCount->setCurrentIndex(0);
    ui->tabWidget->setCurrentIndex(0);

    m_triggerWnd = new CQTTriggerInstallCloseWnd(this, this, QString::fromLatin1(kTriggerWindowTitle));
    // The installer's close ends the tool at once; the edit waits in the recovery file.
    connect(m_triggerWnd, &CQTTriggerInstallCloseWnd::closeRequested, this, &XRLConfigTool::keepUnsavedPolicy,
            Qt::DirectConnection);
    // The end of the desktop session (WM_ENDSESSION on Windows) may come without a
    // chance to ask: keep first; a session that still asks closes the window as usual.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { keepUnsavedPolicy(); },
            Qt::DirectConnection);
    connect(qApp, &QGuiApplication::saveStateRequest, this, [this](QSessionManager&) { keepUnsavedPolicy(); },
            Qt::DirectConnection);

    channelCount = ui->comboBoxChannelCount->currentText().toInt();
    m_undoStack = new QUndoStack(this);
    // Modified is "not where the file is": an edit, an undo or a redo moves
    // away from it or back to it.
    connect(m_undoStack, &QUndoStack::cleanChanged, this, [this](bool clean) { setWindowModified(!clean); });
    connect(m_undoStack, &QUndoStack::indexChanged, this,
            [this]() { setWindowModified(!m_undoStack->isClean()); });
    setupTables();
    m_statusLog.setTarget(ui->textEditLog);
    m_deviceLog.setTarget(ui->textEditLog_2);
    setCurrentFile(QString());
    setupStatusBar();

    connect(ui->actionNew, &QAction::triggered, this, &XRLConfigTool::handleNew);
    connect(ui->actionSave_As, &QAction::triggered, this, &XRLConfigTool::handleSaveAs);
    connect(ui->actionSave, &QAction::triggered, this, &XRLConfigTool::handleSave);
    connect(ui->actionOpen, &QAction::triggered, this, &XRLConfigTool::handleOpen);
    connect(ui->actionExit, &QAction::triggered, this, &QWidget::close);
    setStandardShortcuts(ui->actionNew, QKeySequence::New, QStringLiteral("Ctrl+N"));
    setStandardShortcuts(ui->actionOpen, QKeySequence::Open, QStringLiteral("Ctrl+O"));
    setStandardShortcuts(ui->actionSave, QKeySequence::Save, QStringLiteral("Ctrl+S"));
    setStandardShortcuts(ui->actionSave_As, QKeySequence::SaveAs, QStringLiteral("Ctrl+Shift+S"));
    setStandardShortcuts(ui->actionExit, QKeySequence::Quit, QStringLiteral("Ctrl+Q"));
    setupRecentFilesMenu();
    setupEditMenu();
    setupHelpMenu();
    setupReportExport();
    setAcceptDrops(true);
    connect(ui->pushButtonProcess, &QPushButton::clicked, this, &XRLConfigTool::onProcessClicked);
    connect(ui->comboBoxPort, QOverload<int>::of(&QComboBox::activated), this, &XRLConfigTool::onCOMChanged);
    connect(ui->comboBoxChannelCount, &QComboBox::currentTextChanged, this,
            &XRLConfigTool::onChannelCountChanged);

    connect(ui->pushButtonUpload, &QPushButton::clicked, this, &XRLConfigTool::onUploadClicked);
    setupCompare();

    setupDeviceController();
    setupDeviceShortcuts();
    setupTabOrder();
    setupWhoGetsIn();
    resetHistory();
    // The handler talks to the stored port; a change of the choice moves it along.
    m_comHandler = new COMHandler256(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice(), this);
    connect(SerialDeviceEnumerator::instance(), &SerialDeviceEnumerator::hasChanged, m_comHandler,
            &COMHandler256::onSerialListChanged);
    connect(m_comHandler, &COMHandler256::comConnected, this, &XRLConfigTool::onComConnected);

    fillPortList();
    m_comHandler->checkConnection();
    setupAccessibleNames();
    m_minimumHeightFloor = minimumHeight();
    fitMinimumHeight();
    // The stored geometry, or at the first start a size measured for 8 channels.
    if (!restoreWindowGeometry())
        resize(defaultWindowSize());
    fitIntoScreen();
}

XRLConfigTool::~XRLConfigTool()
{
    // The undo stack is a child: destroyed after this object's members, it
    // clears itself and signals; nothing of this object may hear it then.
    if (m_undoStack)
        m_undoStack->disconnect(this);
}

void XRLConfigTool::connectPolicyModel(RuleTableModel* model)
{
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) { onPolicyDataChanged(roles); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this]() { recordEdit(trWindow("Add rule")); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this]() { recordEdit(trWindow("Delete rule")); });
    connect(model, &QAbstractItemModel::rowsMoved, this, [this]() { recordEdit(trWindow("Move rule")); });
}

void XRLConfigTool::onPolicyDataChanged(const QVector<int>& roles)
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

void XRLConfigTool::recordEdit(const QString& text)
{
    if (m_applyingPolicy)
        return;
    const policy::Policy after = editedPolicy();
    // A table that reports a change which changed nothing (OK in the editor
    // without an edit) is no step to undo and nothing to save.
    if (after == m_recorded)
        return;
    // The marks of a comparison belong to the rules as they were compared.
    clearComparison();
    const auto apply = [this](const policy::Policy& p) { applyPolicy(p); };
    m_undoStack->push(new PolicyChange(apply, m_recorded, after, text));
    m_recorded = after;
}

void XRLConfigTool::applyPolicy(const policy::Policy& p)
{
    m_applyingPolicy = true;
    clearComparison();
    for (int i = 0; i < ui->comboBoxChannelCount->count(); ++i) {
        if (ui->comboBoxChannelCount->itemText(i).toInt() == p.channelCount)
            ui->comboBoxChannelCount->setCurrentIndex(i);
    }
    m_policyWhiteList->setRules(p.whiteList);
    m_policyBlackList->setRules(p.blackList);
    ui->tableViewWhiteList->resizeColumnsToContents();
    ui->tableViewBlackList->resizeColumnsToContents();
    m_recorded = editedPolicy();
    m_applyingPolicy = false;
}

void XRLConfigTool::resetHistory()
{
    m_recorded = editedPolicy();
    m_undoStack->clear();
    m_undoStack->setClean();
}

policy::Policy XRLConfigTool::editedPolicy() const
{
    policy::Policy edited;
    edited.channelCount = channelCount;
    edited.whiteList = m_policyWhiteList->rules();
    edited.blackList = m_policyBlackList->rules();
    return edited;
}

policy::Policy XRLConfigTool::devicePolicy() const
{
    policy::Policy held;
    held.channelCount = channelCount;
    held.whiteList = m_deviceWhiteList->rules();
    held.blackList = m_deviceBlackList->rules();
    return held;
}

// ---------------------------------------------------------------------------
// Title and closing

void XRLConfigTool::setCurrentFile(const QString& path)
{
    setWindowModified(false);
    // What is in the file now is the state Undo comes back to unmodified.
    if (m_undoStack)
        m_undoStack->setClean();
    currentFile = path;
    setWindowFilePath(path.isEmpty() ? kUntitledName : QFileInfo(path).fileName());
    setWindowTitle(windowFilePath() + QStringLiteral("[*] - ") + kApplicationName +
                   QStringLiteral("- Version : ") + kApplicationVersion);
    // Set with a path only when a file was opened or saved.
    if (!path.isEmpty()) {
        m_recentFiles.add(path);
        m_recentFiles.store(CQTConfigMgr::instance().serializer());
        updateRecentFilesMenu();
    }
}

void XRLConfigTool::closeEvent(QCloseEvent* event)
{
    if (maybeSave()) {
        storeWindowGeometry();
        // Asked and answered: what a session end kept earlier is not to be offered again.
        if (m_recoveryKept) {
            QString reason;
            recovery::discard(reason);
            m_recoveryKept = false;
        }
        event->accept();
    } else {
        event->ignore();
    }
}

// ---------------------------------------------------------------------------
// Files from outside, recent files, window geometry

void XRLConfigTool::openFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    for (const QString& ignored : paths.mid(1))
        m_statusLog.writeWarning(
            trWindow("One policy is open at a time: %1 was not opened").arg(ignored.toHtmlEscaped()));
    if (!maybeSave())
        return;
    loadPolicy(paths.first());
}

void XRLConfigTool::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void XRLConfigTool::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // The drag ends first: the question about unsaved changes must not hold up its source.
    QTimer::singleShot(0, this, [this, paths]() { openFiles(paths); });
}

void XRLConfigTool::setupRecentFilesMenu()
{
    for (int i = 0; i < RecentFiles::kMaxFiles; ++i) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("actionRecentFile%1").arg(i + 1));
        action->setVisible(false);
        connect(action, &QAction::triggered, this,
                [this, action]() { handleOpenRecent(action->data().toString()); });
        m_recentFileActions << action;
    }
    ui->menuOpenRecent->insertActions(ui->menuOpenRecent->actions().value(0), m_recentFileActions);
    connect(ui->actionClearRecentFiles, &QAction::triggered, this, &XRLConfigTool::handleClearRecentFiles);
    m_recentFiles.load(CQTConfigMgr::instance().serializer());
    updateRecentFilesMenu();
}

void XRLConfigTool::updateRecentFilesMenu()
{
    const QStringList files = m_recentFiles.files();
    for (int i = 0; i < m_recentFileActions.size(); ++i) {
        QAction* action = m_recentFileActions.at(i);
        const QString file = files.value(i);
        action->setVisible(!file.isEmpty());
        action->setData(file);
        QString shown = QDir::toNativeSeparators(file);
        action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(shown.replace(QLatin1Char('&'), QLatin1String("&&"))));
        action->setStatusTip(QDir::toNativeSeparators(file));
    }
    ui->menuOpenRecent->setEnabled(!files.isEmpty());
}

void XRLConfigTool::handleOpenRecent(const QString& path)
{
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        m_recentFiles.remove(path);
        m_recentFiles.store(CQTConfigMgr::instance().serializer());
        updateRecentFilesMenu();
        m_statusLog.writeWarning(
            trWindow("File %1 no longer exists; removed from the recent files").arg(path.toHtmlEscaped()));
        return;
    }
    if (!maybeSave())
        return;
    loadPolicy(path);
}

void XRLConfigTool::handleClearRecentFiles()
{
    m_recentFiles.clear();
    m_recentFiles.store(CQTConfigMgr::instance().serializer());
    updateRecentFilesMenu();
}

bool XRLConfigTool::restoreWindowGeometry()
{
    CQTAbstractSerializer* serializer = CQTConfigMgr::instance().serializer();
    if (!serializer)
        return false;
    // The monitors may have changed since: restoreGeometry() brings a window that would be
    // off its screen back into that screen's free area, onto the primary screen when the
    // screen it was on is gone.
    const QByteArray geometry = serializer->value(kSettingsSection, kSettingsGroup, kGeometryKey).toByteArray();
    return !geometry.isEmpty() && restoreGeometry(geometry);
}

void XRLConfigTool::storeWindowGeometry()
{
    CQTAbstractSerializer* serializer = CQTConfigMgr::instance().serializer();
    if (!serializer)
        return;
    serializer->save(kSettingsSection, kSettingsGroup, kGeometryKey, saveGeometry());
    serializer->sync();
}

// ---------------------------------------------------------------------------
// Tables

void XRLConfigTool::setupTables()
{
    m_policyWhiteList = new RuleTableModel(true, channelCount, this);
    m_policyBlackList = new RuleTableModel(false, channelCount, this);
    m_deviceWhiteList = new RuleTableModel(true, channelCount, this);
    m_deviceBlackList = new RuleTableModel(false, channelCount, this);
    // The device keeps no descriptions.
    m_deviceWhiteList->setShowsDescriptions(false);
    m_deviceBlackList->setShowsDescriptions(false);

    // One panel edits each list of the policy.
    m_whitePanel = new RuleListPanel(m_policyWhiteList,
                                     {ui->tableViewWhiteList, ui->pushButtonAddWl, ui->pushButtonEditWl,
                                      ui->pushButtonDeleteWl, ui->pushButtonUpWl, ui->pushButtonDownWl},
                                     this);
    m_blackPanel = new RuleListPanel(m_policyBlackList,
                                     {ui->tableViewBlackList, ui->pushButtonAddBl, ui->pushButtonEditBl,
                                      ui->pushButtonDeleteBl, ui->pushButtonUpBl, ui->pushButtonDownBl},
                                     this);
    for (RuleListPanel* panel : {m_whitePanel, m_blackPanel}) {
        panel->setEditorSetup([this](WLRuleEditDialog& editor) { offerDeviceSources(editor); });
        connect(panel, &RuleListPanel::warning, this, [this](const QString& text) { m_statusLog.writeWarning(text); });
    }
    ui->tableViewWhiteList_2->setModel(m_deviceWhiteList);
    ui->tableViewBlackList_2->setModel(m_deviceBlackList);
    initPolicyTables();
    initDeviceTables();
    connectPolicyModel(m_policyWhiteList);
    connectPolicyModel(m_policyBlackList);
}

void XRLConfigTool::resetTables(RuleTableModel* whiteList, QTableView* whiteView, RuleTableModel* blackList,
                                QTableView* blackView)
{
    whiteList->clear();
    blackList->clear();
    whiteList->setChannelCount(channelCount);
    blackList->setChannelCount(channelCount);
    // The description column fills the rest (RuleTableView).
    for (QTableView* view : {whiteView, blackView})
        view->resizeColumnsToContents();
}

void XRLConfigTool::initPolicyTables()
{
    resetTables(m_policyWhiteList, ui->tableViewWhiteList, m_policyBlackList, ui->tableViewBlackList);
}

void XRLConfigTool::initDeviceTables()
{
    resetTables(m_deviceWhiteList, ui->tableViewWhiteList_2, m_deviceBlackList, ui->tableViewBlackList_2);
}

void XRLConfigTool::onChannelCountChanged(const QString& text)
{
    channelCount = text.toInt();
    // The switch is one step: the tables' own changes are part of it.
    const bool applying = m_applyingPolicy;
    m_applyingPolicy = true;
    for (RuleTableModel* model : {m_policyWhiteList, m_policyBlackList, m_deviceWhiteList, m_deviceBlackList})
        model->setChannelCount(channelCount);
    m_applyingPolicy = applying;
    ui->tableViewWhiteList->resizeColumnsToContents();
    ui->tableViewWhiteList_2->resizeColumnsToContents();
    // Going from 8 to 4 channels drops the mappings of channels 5-8; a file
    // saved now would also hold the other channel count.
    if (m_undoStack)
        recordEdit(trWindow("Switch to %1 channels").arg(channelCount));
}

void XRLConfigTool::offerDeviceSources(WLRuleEditDialog& editor)
{
    // The read runs on the device controller's thread; its answer goes to this editor.
    connect(m_device, &DeviceController::attachedRead, &editor, &WLRuleEditDialog::attachedDeviceRead);
    editor.setAttachedDeviceSource([this](QString& error) { return startAttachedRead(error); });
    editor.setComputerDeviceChooser(&chooseComputerUsbDevice);
}

bool XRLConfigTool::startAttachedRead(QString& error)
{
    if (!m_portConnected) {
        error = trWindow("No device port is connected: choose the switch's port in \"Select Serial COM Port\".");
        return false;
    }
    if (!m_device->readAttached(deviceops::DevicePort(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice()))) {
        error = trWindow("The switch is busy with another operation; try again when it has finished.");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// File commands

void XRLConfigTool::setFileChooser(FileChooser chooser)
{
    m_fileChooser = std::move(chooser);
}

QString XRLConfigTool::chooseFile(bool save)
{
    QString dir = currentFile;
    if (dir.isEmpty())
        dir = CQTConfigMgr::openSavePath();
    if (dir.isEmpty())
        dir = QDir::homePath();
    const QString caption = save ? trWindow("Save File") : trWindow("Open File");
    const QString filter = trWindow("XRL policy (*.xrl);;All files (*)");
    if (m_fileChooser)
        return m_fileChooser(this, save, caption, dir, filter);
    return save ? QFileDialog::getSaveFileName(this, caption, dir, filter)
                : QFileDialog::getOpenFileName(this, caption, dir, filter);
}

void XRLConfigTool::handleNew()
{
    if (!maybeSave())
        return;
    m_applyingPolicy = true;
    initPolicyTables();
    m_applyingPolicy = false;
    clearComparison();
    resetHistory();
    setCurrentFile(QString());
}

void XRLConfigTool::handleOpen()
{
    if (!maybeSave())
        return;
    const QString path = chooseFile(false);
    if (!path.isEmpty())
        loadPolicy(path);
}

bool XRLConfigTool::handleSave()
{
    if (!currentFile.isEmpty())
        return savePolicy(currentFile);
    return handleSaveAs();
}

bool XRLConfigTool::handleSaveAs()
{
    QString path = chooseFile(true);
    if (path.isEmpty())
        return false;
    // "lab" is saved as lab.xrl; a name with a suffix of its own keeps it.
    if (QFileInfo(path).suffix().isEmpty() && !path.endsWith(QLatin1Char('.')))
        path += QStringLiteral(".xrl");
    return savePolicy(path);
}

bool XRLConfigTool::maybeSave()
{
    if (!isWindowModified())
        return true;
    const QMessageBox::StandardButton answer = QMessageBox::warning(
        this, trWindow("XRL Configuration Tool"),
        trWindow("The policy has been modified.\nDo you want to save your changes? "),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    switch (answer) {
    case QMessageBox::Save:
        return handleSave();
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

bool XRLConfigTool::savePolicy(const QString& path)
{
    QString reason;
    if (!policy::writeFile(path, editedPolicy(), reason)) {
        m_statusLog.writeError(trWindow("Couldn't save File %1").arg(path.toHtmlEscaped()) + QStringLiteral(": ") +
                               policy::printable(reason).toHtmlEscaped());
        return false;
    }
    CQTConfigMgr::setOpenSavePath(QFileInfo(path).absolutePath());
    m_statusLog.writeInfo(trWindow("File %1 saved successfuly").arg(path.toHtmlEscaped()));
    setCurrentFile(path);
    return true;
}

bool XRLConfigTool::loadPolicy(const QString& path)
{
    const QString failed = trWindow("File %1 failed to open").arg(path.toHtmlEscaped());
    policy::Policy loaded;
    QString reason;
    QStringList warnings;
    if (!policy::readFile(path, loaded, reason, &warnings)) {
        m_statusLog.writeError(failed + QStringLiteral(": ") + policy::printable(reason).toHtmlEscaped());
        return false;
    }
    warnings += policy::policyWarnings(loaded);

    m_applyingPolicy = true;
    channelCount = loaded.channelCount;
    int index = -1;
    for (int i = 0; i < ui->comboBoxChannelCount->count() && index < 0; ++i) {
        if (ui->comboBoxChannelCount->itemText(i).toInt() == channelCount)
            index = i;
    }
    // A changed selection adjusts both white lists through onChannelCountChanged.
    ui->comboBoxChannelCount->setCurrentIndex(index);
    initPolicyTables();
    m_policyWhiteList->setRules(loaded.whiteList);
    m_policyBlackList->setRules(loaded.blackList);
    ui->tableViewWhiteList->resizeColumnsToContents();
    ui->tableViewBlackList->resizeColumnsToContents();
    m_applyingPolicy = false;
    // Marks and history belonged to the policy that was open before.
    clearComparison();
    resetHistory();

    m_statusLog.writeInfo(trWindow("File %1 openned successfuly").arg(path.toHtmlEscaped()));
    for (const QString& warning : qAsConst(warnings))
        m_statusLog.writeWarning(policy::printable(warning).toHtmlEscaped());
    setCurrentFile(path);
    return true;
}

// ---------------------------------------------------------------------------
// Port selection and connection status

void XRLConfigTool::setupStatusBar()
{
    // Through QIcon, which takes the @2x pictures on a high-density screen.
    m_ledRed = QIcon(kLedRedPath).pixmap(QSize(kLedPixels, kLedPixels));
    m_ledYellow = QIcon(kLedYellowPath).pixmap(QSize(kLedPixels, kLedPixels));
    QFont statusFont = font();
    statusFont.setPixelSize(kStatusFontPixels);

    m_statusText = new QLabel(ui->statusBar);
    m_statusText->setFont(statusFont);
    m_statusLed = new QLabel(ui->statusBar);
    m_statusLed->setObjectName(QStringLiteral("labelStatusLed"));
    m_statusLed->setFrameShape(QFrame::NoFrame);
    m_statusLed->setAlignment(Qt::AlignCenter);
    m_statusLed->setPixmap(m_ledRed);
    m_statusLed->setFont(statusFont);

    ui->statusBar->insertPermanentWidget(0, m_statusLed, 0);
    ui->statusBar->insertPermanentWidget(1, m_statusText, 0);
    setConnectionStatus(trWindow("Device DISCONNECTED"), false);
    ui->statusBar->showMessage(trWindow("Ready"), kReadyMessageMs);
}

void XRLConfigTool::setConnectionStatus(const QString& text, bool ok)
{
    m_statusText->setText(text);
    m_statusLed->setPixmap(ok ? m_ledYellow : m_ledRed);
    // The light's state as text, for screen readers.
    m_statusLed->setAccessibleName(text);
    m_statusLed->setAccessibleDescription(trWindow("Connection light: %1").arg(text));
    m_statusText->setStyleSheet(ok ? QStringLiteral("QLabel{ color : green; }")
                                   : QStringLiteral("QLabel{ color : red; }"));
}

void XRLConfigTool::fillPortList()
{
    ui->comboBoxPort->clear();
    QList<quint32> ports;
    QList<QByteArray> descriptions;
    enumerateComPorts(ports, descriptions);

    const int stored = CQTConfigMgr::deviceCom();
    int current = -1;
    for (int i = 0; i < ports.size(); ++i) {
        const QString text = QStringLiteral("COM%2 (%1)")
                                 .arg(policy::printable(descriptions.value(i)), QString::number(ports.at(i)));
        ui->comboBoxPort->addItem(QIcon(), text, QVariant::fromValue<uint>(ports.at(i)));
        if (stored >= 0 && ports.at(i) == quint32(stored))
            current = ui->comboBoxPort->count() - 1;
    }
    ui->comboBoxPort->setCurrentIndex(current);

    const bool connected = current >= 0;
    // A blank selector says nothing about why: name the port that went away.
    if (!connected && m_presentPort >= 0 && m_presentPort == stored)
        m_statusLog.writeWarning(
            trWindow("COM%1 is no longer present: reconnect the device or choose another port").arg(stored));
    m_presentPort = connected ? stored : -1;
    setConnectionStatus(connected ? trWindow("Device connected") : trWindow("Device DISCONNECTED"),
                        connected);
    m_portConnected = connected;
    // A running operation owns the button; it follows the connection when the operation ends.
    if (!m_operationRunning)
        ui->pushButtonProcess->setEnabled(connected);
}

void XRLConfigTool::onCOMChanged(int /*iIndex*/)
{
    const QVariant port = ui->comboBoxPort->currentData(Qt::UserRole);
    if (!port.isValid())
        return;
    CQTConfigMgr::setDeviceCom(port.toInt());
    m_comHandler->setPort(port.toInt());
    m_presentPort = port.toInt();
    setConnectionStatus(trWindow("Device connected"), true);
    m_portConnected = true;
    if (!m_operationRunning)
        ui->pushButtonProcess->setEnabled(true);
}

void XRLConfigTool::onComConnected(bool /*bConnected*/)
{
    fillPortList();
}

// ---------------------------------------------------------------------------
// Edit and Help menus, keyboard

void XRLConfigTool::setupEditMenu()
{
    auto* menu = new QMenu(trWindow("&Edit"), this);
    menu->setObjectName(QStringLiteral("menuEdit"));
    QAction* undo = m_undoStack->createUndoAction(this, trWindow("&Undo"));
    undo->setObjectName(QStringLiteral("actionUndo"));
    setStandardShortcuts(undo, QKeySequence::Undo, QStringLiteral("Ctrl+Z"));
    QAction* redo = m_undoStack->createRedoAction(this, trWindow("&Redo"));
    redo->setObjectName(QStringLiteral("actionRedo"));
    // Ctrl+Shift+Z everywhere, and the platform's own keys (Ctrl+Y on some) too.
    QList<QKeySequence> redoKeys{QKeySequence(QStringLiteral("Ctrl+Shift+Z"))};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Redo)) {
        if (!redoKeys.contains(key))
            redoKeys << key;
    }
    redo->setShortcuts(redoKeys);
    menu->addAction(undo);
    menu->addAction(redo);
    QAction* after = ui->menuFile->menuAction();
    const QList<QAction*> menus = ui->menuBar->actions();
    const int at = menus.indexOf(after);
    ui->menuBar->insertMenu(menus.value(at + 1), menu);
}

void XRLConfigTool::setupHelpMenu()
{
    // Mnemonics: Alt+F opens File.
    if (!ui->menuFile->title().contains(QLatin1Char('&')))
        ui->menuFile->setTitle(QLatin1Char('&') + ui->menuFile->title());
    const struct
    {
        QAction* action;
        const char* text;
    } mnemonics[] = {{ui->actionNew, "&New"},         {ui->actionOpen, "&Open..."}, {ui->actionSave, "&Save"},
                     {ui->actionSave_As, "Save &As..."}, {ui->actionExit, "E&xit"},   {ui->actionClearRecentFiles, "&Clear"}};
    for (const auto& m : mnemonics) {
        if (!m.action->text().contains(QLatin1Char('&')))
            m.action->setText(trWindow(m.text));
    }

    auto* menu = ui->menuBar->addMenu(trWindow("&Help"));
    menu->setObjectName(QStringLiteral("menuHelp"));
    QAction* guide = menu->addAction(trWindow("&User guide"), this, &XRLConfigTool::showUserGuide);
    guide->setObjectName(QStringLiteral("actionUserGuide"));
    guide->setShortcuts(QKeySequence::HelpContents);
    QAction* about = menu->addAction(trWindow("&About"), this, &XRLConfigTool::showAbout);
    about->setObjectName(QStringLiteral("actionAbout"));
}

void XRLConfigTool::setupDeviceShortcuts()
{
    // Window-wide keys, whichever tab shows; the tab of the command comes to the front.
    const struct
    {
        QPushButton* button;
        QWidget* tab;
        const char* name;
        const char* key;
    } commands[] = {{ui->pushButtonProcess, ui->tab, "actionProcess", "Ctrl+Shift+P"},
                    {ui->pushButtonUpload, ui->tab_2, "actionUpload", "Ctrl+U"}};
    for (const auto& c : commands) {
        auto* action = new QAction(c.button->text(), this);
        action->setObjectName(QString::fromLatin1(c.name));
        action->setShortcut(QKeySequence(QString::fromLatin1(c.key)));
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        QPushButton* button = c.button;
        QWidget* tab = c.tab;
        connect(action, &QAction::triggered, this, [this, button, tab]() {
            if (!button->isEnabled())
                return;
            ui->tabWidget->setCurrentWidget(tab);
            button->click();
        });
        const QString key = action->shortcut().toString(QKeySequence::NativeText);
        const QString tip = button->toolTip();
        button->setToolTip(tip.isEmpty() ? QStringLiteral("%1 (%2)").arg(button->text(), key)
                                         : QStringLiteral("%1 (%2)").arg(tip, key));
    }
}

void XRLConfigTool::setupTabOrder()
{
    // Top to bottom as the eye reads: the port and channels, then each list's
    // table before its buttons, then the command and its lines.
    // The tab bar stands for the tab widget: setTabOrder() would put what
    // follows a container after the container's last child.
    QWidget* tabBar = ui->tabWidget->findChild<QTabBar*>();
    const QList<QWidget*> order{ui->comboBoxPort,      ui->comboBoxChannelCount, tabBar,
                                ui->tableViewWhiteList, ui->pushButtonAddWl,      ui->pushButtonEditWl,
                                ui->pushButtonDeleteWl, ui->pushButtonUpWl,       ui->pushButtonDownWl,
                                ui->tableViewBlackList, ui->pushButtonAddBl,      ui->pushButtonEditBl,
                                ui->pushButtonDeleteBl, ui->pushButtonUpBl,       ui->pushButtonDownBl,
                                ui->pushButtonProcess,  ui->textEditLog,          ui->tableViewWhiteList_2,
                                ui->tableViewBlackList_2, ui->pushButtonUpload,   m_compareButton,
                                ui->textEditLog_2};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

QString XRLConfigTool::userGuidePath()
{
    // Where an installation puts it, and the build the same way (app/CMakeLists.txt):
    // never guessed from the folders around a build tree.
    const QString bin = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        // <prefix>/bin and <prefix>/share/doc/xrl-config-tool; a build tree's app/ and share/.
        bin + QStringLiteral("/../share/doc/xrl-config-tool/README.md"),
        // Windows: the installer puts the guide beside the program.
        bin + QStringLiteral("/README.md"),
    };
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).canonicalFilePath();
    }
    return QString();
}

void XRLConfigTool::showUserGuide()
{
    const QString path = userGuidePath();
    if (path.isEmpty()) {
        m_statusLog.writeWarning(
            trWindow("The user guide was not found: it is installed as share/doc/xrl-config-tool/README.md"));
        return;
    }
    if (!m_userGuide)
        m_userGuide = new UserGuideWindow(this);
    QString reason;
    if (!m_userGuide->load(path, reason)) {
        m_statusLog.writeWarning(trWindow("The user guide %1 could not be read: %2")
                                     .arg(path.toHtmlEscaped(), policy::printable(reason).toHtmlEscaped()));
        return;
    }
    m_userGuide->show();
    m_userGuide->raise();
    m_userGuide->activateWindow();
}

// ---------------------------------------------------------------------------
// Recovery of unsaved changes

bool XRLConfigTool::keepUnsavedPolicy()
{
    if (!isWindowModified())
        return true;
    QString reason;
    if (!recovery::keep({editedPolicy(), currentFile}, reason)) {
        // The tool is ending: the error output is the only place left to say it.
        std::fprintf(stderr, "xrl-config-tool: the unsaved policy could not be kept in %s: %s\n",
                     recovery::policyPath().toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        m_statusLog.writeError(trWindow("The unsaved policy could not be kept in %1: %2")
                                   .arg(recovery::policyPath().toHtmlEscaped(), reason.toHtmlEscaped()));
        return false;
    }
    m_recoveryKept = true;
    return true;
}

void XRLConfigTool::endOnTermination(int signalNumber)
{
    keepUnsavedPolicy();
    QCoreApplication::exit(128 + signalNumber);
}

bool XRLConfigTool::offerRecovery()
{
    if (!recovery::exists())
        return false;
    recovery::Kept kept;
    QString reason;
    const bool readable = recovery::read(kept, reason);
    bool restored = false;
    if (!readable) {
        m_statusLog.writeError(trWindow("The policy kept from the last run could not be read (%1): %2")
                                   .arg(recovery::policyPath().toHtmlEscaped(),
                                        policy::printable(reason).toHtmlEscaped()));
    } else {
        const QString name =
            kept.originalFile.isEmpty() ? trWindow("a policy never saved") : QFileInfo(kept.originalFile).fileName();
        QMessageBox question(QMessageBox::Question, trWindow("XRL Configuration Tool"),
                             trWindow("The tool was ended with unsaved changes to %1; they were kept.\n"
                                      "Do you want to restore them?")
                                 .arg(name),
                             QMessageBox::NoButton, this);
        question.setObjectName(QStringLiteral("recoveryQuestion"));
        QPushButton* restore = question.addButton(trWindow("Restore"), QMessageBox::AcceptRole);
        restore->setObjectName(QStringLiteral("buttonRestore"));
        QPushButton* discard = question.addButton(trWindow("Discard"), QMessageBox::DestructiveRole);
        discard->setObjectName(QStringLiteral("buttonDiscard"));
        question.setDefaultButton(restore);
        question.setEscapeButton(discard);
        question.exec();
        // Ended while asking (a termination request): kept for the next start.
        if (!question.clickedButton())
            return false;
        if (question.clickedButton() == restore) {
            applyPolicy(kept.policy);
            resetHistory();
            setCurrentFile(kept.originalFile);
            // Not what the file holds: marked unsaved until it is saved.
            m_undoStack->resetClean();
            setWindowModified(true);
            m_statusLog.writeInfo(trWindow("The unsaved changes to %1 were restored").arg(name.toHtmlEscaped()));
            restored = true;
        }
    }
    if (!recovery::discard(reason))
        m_statusLog.writeError(trWindow("The recovery file could not be removed: %1").arg(reason.toHtmlEscaped()));
    return restored;
}

void XRLConfigTool::showAbout()
{
    QMessageBox::about(
        this, trWindow("About XRL Configuration Tool"),
        trWindow("<p><b>XRL Configuration Tool</b> %1</p>"
                 "<p>Edits the USB policy of the XRL peripheral-switching device, writes it into the device and "
                 "reads it back.</p>"
                 "<p>License: Apache-2.0 (Apache License 2.0)</p>"
                 "<p>Built with Qt %2, running on Qt %3</p>")
            .arg(kApplicationVersion.toHtmlEscaped(), QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())));
}
