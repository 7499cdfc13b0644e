#include "ui/xrlconfigtool.h"

#include "xrl_version.h"

#include "device/comhandler256.h"
#include "device/deviceops.h"
#include "cqtabstractserializer.h"
#include "mgr/cqtconfigmgr.h"
#include "mgr/cqttriggerinstallclosewnd.h"
#include "policy/policy.h"
#include "policy/fields.h"
#include "device/devicecontroller.h"
#include "ui/rulelistpanel.h"
#include "ui/ruletablemodel.h"
#include "platform/serialdeviceenumerator.h"
#include "ui_xrlconfigtool.h"
#include "ui/usbdevicepicker.h"
#include "policy/usbperipheral.h"
#include "ui/wlruleeditdialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>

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

void setWholeRowSingleSelection(QTableView* view)
{
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
}

} // namespace

XRLConfigTool::XRLConfigTool(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindowXRLConfigTool)
{
    initResources();

    ui->setupUi(this);
    ui->comboBoxChannelCount->setCurrentIndex(0);
    ui->tabWidget->setCurrentIndex(0);

    m_triggerWnd = new CQTTriggerInstallCloseWnd(this, this, QString::fromLatin1(kTriggerWindowTitle));

    channelCount = ui->comboBoxChannelCount->currentText().toInt();
    setupTables();
    m_statusLog.setTarget(ui->textEditLog);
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
    setupReportExport();
    setAcceptDrops(true);
    connect(ui->pushButtonProcess, &QPushButton::clicked, this, &XRLConfigTool::onProcessClicked);
    connect(ui->comboBoxPort, QOverload<int>::of(&QComboBox::activated), this, &XRLConfigTool::onCOMChanged);
    connect(ui->comboBoxChannelCount, &QComboBox::currentTextChanged, this,
            &XRLConfigTool::onChannelCountChanged);

    connect(ui->pushButtonUpload, &QPushButton::clicked, this, &XRLConfigTool::onUploadClicked);
    setupCompare();

    setupDeviceController();
    // The handler talks to the stored port; a change of the choice moves it along.
    m_comHandler = new COMHandler256(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice(), this);
    connect(SerialDeviceEnumerator::instance(), &SerialDeviceEnumerator::hasChanged, m_comHandler,
            &COMHandler256::onSerialListChanged);
    connect(m_comHandler, &COMHandler256::comConnected, this, &XRLConfigTool::onComConnected);

    fillPortList();
    m_comHandler->checkConnection();
    setupAccessibleNames();
    // The first start's size; a stored geometry replaces it.
    resize(defaultWindowSize());
    restoreWindowGeometry();
}

XRLConfigTool::~XRLConfigTool() = default;

void XRLConfigTool::connectPolicyModel(RuleTableModel* model)
{
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QVector<int>& roles) { onPolicyDataChanged(roles); });
    const auto modified = [this]() { setWindowModified(true); };
    connect(model, &QAbstractItemModel::rowsInserted, this, modified);
    connect(model, &QAbstractItemModel::rowsRemoved, this, modified);
    connect(model, &QAbstractItemModel::rowsMoved, this, modified);
}

void XRLConfigTool::onPolicyDataChanged(const QVector<int>& roles)
{
    // The marks of a comparison change how a rule looks, not the rule.
    const bool onlyMarks = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return role == Qt::BackgroundRole || role == Qt::ToolTipRole;
    });
    if (onlyMarks)
        return;
    setWindowModified(true);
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

void XRLConfigTool::restoreWindowGeometry()
{
    CQTAbstractSerializer* serializer = CQTConfigMgr::instance().serializer();
    if (!serializer)
        return;
    // The monitors may have changed since: restoreGeometry() brings a window that would be
    // off its screen back into that screen's free area, onto the primary screen when the
    // screen it was on is gone.
    const QByteArray geometry = serializer->value(kSettingsSection, kSettingsGroup, kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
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
    for (QTableView* view :
         {ui->tableViewWhiteList, ui->tableViewBlackList, ui->tableViewWhiteList_2, ui->tableViewBlackList_2})
        setWholeRowSingleSelection(view);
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
    for (QTableView* view : {whiteView, blackView}) {
        view->resizeColumnsToContents();
        view->horizontalHeader()->setStretchLastSection(true);
    }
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
    for (RuleTableModel* model : {m_policyWhiteList, m_policyBlackList, m_deviceWhiteList, m_deviceBlackList})
        model->setChannelCount(channelCount);
    ui->tableViewWhiteList->resizeColumnsToContents();
    ui->tableViewWhiteList_2->resizeColumnsToContents();
}

void XRLConfigTool::offerDeviceSources(WLRuleEditDialog& editor)
{
    // The read runs on the device controller's thread; its answer goes to this editor.
    connect(m_device, &DeviceController::attachedRead, &editor, &WLRuleEditDialog::attachedDeviceRead);
    editor.setAttachedDeviceSource([this](QString& error) {
        if (!m_portConnected) {
            error = trWindow("No device port is connected: choose the switch's port in \"Select Serial COM Port\".");
            return false;
        }
        if (!m_device->readAttached(deviceops::DevicePort(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice()))) {
            error = trWindow("The switch is busy with another operation; try again when it has finished.");
            return false;
        }
        return true;
    });
    editor.setComputerDeviceChooser(&chooseComputerUsbDevice);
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
    const QString filter = trWindow("xrl policy (*.xrl)");
    if (m_fileChooser)
        return m_fileChooser(this, save, caption, dir, filter);
    return save ? QFileDialog::getSaveFileName(this, caption, dir, filter)
                : QFileDialog::getOpenFileName(this, caption, dir, filter);
}

void XRLConfigTool::handleNew()
{
    if (!maybeSave())
        return;
    initPolicyTables();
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
    const QString path = chooseFile(true);
    if (path.isEmpty())
        return false;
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
        m_statusLog.writeError(trWindow("Couldn't save File %1").arg(path.toHtmlEscaped()));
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
    if (!policy::readFile(path, loaded, reason)) {
        m_statusLog.writeError(failed + QStringLiteral(": ") + reason.toHtmlEscaped());
        return false;
    }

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

    m_statusLog.writeInfo(trWindow("File %1 openned successfuly").arg(path.toHtmlEscaped()));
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
                                 .arg(QString::fromUtf8(descriptions.value(i)), QString::number(ports.at(i)));
        ui->comboBoxPort->addItem(QIcon(), text, QVariant::fromValue<uint>(ports.at(i)));
        if (stored >= 0 && ports.at(i) == quint32(stored))
            current = ui->comboBoxPort->count() - 1;
    }
    ui->comboBoxPort->setCurrentIndex(current);

    const bool connected = current >= 0;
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
    setConnectionStatus(trWindow("Device connected"), true);
    m_portConnected = true;
    if (!m_operationRunning)
        ui->pushButtonProcess->setEnabled(true);
}

void XRLConfigTool::onComConnected(bool /*bConnected*/)
{
    fillPortList();
}
