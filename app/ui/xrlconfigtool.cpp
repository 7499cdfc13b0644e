#include "ui/xrlconfigtool.h"

#include "xrl_version.h"

#include "device/comhandler256.h"
#include "device/deviceops.h"
#include "cqtabstractserializer.h"
#include "mgr/cqtconfigmgr.h"
#include "mgr/cqttriggerinstallclosewnd.h"
#include "policy/policy.h"
#include "policy/fields.h"
#include "ui/ruletables.h"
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
#include <QStandardItemModel>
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

    setWholeRowSingleSelection(ui->tableViewWhiteList);
    setWholeRowSingleSelection(ui->tableViewBlackList);
    channelCount = ui->comboBoxChannelCount->currentText().toInt();
    initPolicyTables();
    m_statusLog.setTarget(ui->textEditLog);
    setCurrentFile(QString());
    setupStatusBar();

    setWholeRowSingleSelection(ui->tableViewWhiteList_2);
    setWholeRowSingleSelection(ui->tableViewBlackList_2);
    initDeviceTables();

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
    setAcceptDrops(true);
    connect(ui->pushButtonProcess, &QPushButton::clicked, this, &XRLConfigTool::onProcessClicked);
    connect(ui->comboBoxPort, QOverload<int>::of(&QComboBox::activated), this, &XRLConfigTool::onCOMChanged);
    connect(ui->comboBoxChannelCount, &QComboBox::currentTextChanged, this,
            &XRLConfigTool::onChannelCountChanged);

    connectPolicyModel(m_policyWhiteList.get());
    connect(ui->tableViewWhiteList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &XRLConfigTool::onWlSelectionChanged);
    connect(ui->pushButtonEditWl, &QPushButton::clicked, this, &XRLConfigTool::onEditWlDoubleClicked);
    connect(ui->tableViewWhiteList, &QTableView::doubleClicked, this, &XRLConfigTool::onEditWlDoubleClicked);
    connect(ui->pushButtonAddWl, &QPushButton::clicked, this, &XRLConfigTool::onAddWlClicked);
    connect(ui->pushButtonDeleteWl, &QPushButton::clicked, this, &XRLConfigTool::onDeleteWlClicked);
    connect(ui->pushButtonDownWl, &QPushButton::clicked, this, &XRLConfigTool::onDownWl);
    connect(ui->pushButtonUpWl, &QPushButton::clicked, this, &XRLConfigTool::onUpWl);
    connect(ui->pushButtonUpload, &QPushButton::clicked, this, &XRLConfigTool::onUploadClicked);
    setupCompare();

    connectPolicyModel(m_policyBlackList.get());
    connect(ui->tableViewBlackList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &XRLConfigTool::onBlSelectionChanged);
    connect(ui->pushButtonEditBl, &QPushButton::clicked, this, &XRLConfigTool::onEditBlDoubleClicked);
    connect(ui->tableViewBlackList, &QTableView::doubleClicked, this, &XRLConfigTool::onEditBlDoubleClicked);
    connect(ui->pushButtonAddBl, &QPushButton::clicked, this, &XRLConfigTool::onAddBlClicked);
    connect(ui->pushButtonDeleteBl, &QPushButton::clicked, this, &XRLConfigTool::onDeleteBlClicked);
    connect(ui->pushButtonDownBl, &QPushButton::clicked, this, &XRLConfigTool::onDownBl);
    connect(ui->pushButtonUpBl, &QPushButton::clicked, this, &XRLConfigTool::onUpBl);

    setupDeviceController();
    // The handler talks to the stored port; a change of the choice moves it along.
    m_comHandler = new COMHandler256(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice(), this);
    connect(SerialDeviceEnumerator::instance(), &SerialDeviceEnumerator::hasChanged, m_comHandler,
            &COMHandler256::onSerialListChanged);
    connect(m_comHandler, &COMHandler256::comConnected, this, &XRLConfigTool::onComConnected);

    fillPortList();
    m_comHandler->checkConnection();
    restoreWindowGeometry();
}

XRLConfigTool::~XRLConfigTool() = default;

void XRLConfigTool::connectPolicyModel(QStandardItemModel* model)
{
    connect(model, &QAbstractItemModel::dataChanged, this, &XRLConfigTool::onDataChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &XRLConfigTool::onInsertRemoved);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &XRLConfigTool::onInsertRemoved);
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

void XRLConfigTool::initTablePair(std::unique_ptr<QStandardItemModel>& whiteList, QTableView* whiteView,
                                  std::unique_ptr<QStandardItemModel>& blackList, QTableView* blackView)
{
    if (!whiteList)
        whiteList = std::make_unique<QStandardItemModel>();
    if (!blackList)
        blackList = std::make_unique<QStandardItemModel>();
    ruletables::initRuleListModel(whiteList.get(), true, channelCount);
    ruletables::initRuleListModel(blackList.get(), false, channelCount);
    whiteView->setModel(whiteList.get());
    blackView->setModel(blackList.get());
    for (QTableView* view : {whiteView, blackView}) {
        view->resizeColumnsToContents();
        view->horizontalHeader()->setStretchLastSection(true);
    }
}

void XRLConfigTool::initPolicyTables()
{
    initTablePair(m_policyWhiteList, ui->tableViewWhiteList, m_policyBlackList, ui->tableViewBlackList);
}

void XRLConfigTool::initDeviceTables()
{
    initTablePair(m_deviceWhiteList, ui->tableViewWhiteList_2, m_deviceBlackList, ui->tableViewBlackList_2);
}

void XRLConfigTool::onChannelCountChanged(const QString& text)
{
    channelCount = text.toInt();
    updateMapColumns(m_policyWhiteList.get(), ui->tableViewWhiteList);
    updateMapColumns(m_deviceWhiteList.get(), ui->tableViewWhiteList_2);
}

void XRLConfigTool::updateMapColumns(QStandardItemModel* model, QTableView* view)
{
    ruletables::updateMapColumns(model, channelCount);
    view->resizeColumnsToContents();
}

void XRLConfigTool::onUp(QTableView* view)
{
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection || !selection->hasSelection())
        return;
    auto* model = static_cast<QStandardItemModel*>(view->model());
    view->selectRow(
        ruletables::moveRow(model, selection->selectedIndexes().first().row(), ruletables::MoveDirection::Up));
}

void XRLConfigTool::onDown(QTableView* view)
{
    QItemSelectionModel* selection = view->selectionModel();
    if (!selection || !selection->hasSelection())
        return;
    auto* model = static_cast<QStandardItemModel*>(view->model());
    view->selectRow(
        ruletables::moveRow(model, selection->selectedIndexes().first().row(), ruletables::MoveDirection::Down));
}

// ---------------------------------------------------------------------------
// List editing

void XRLConfigTool::addRule(QStandardItemModel* model, QTableView* view, int editorChannels)
{
    if (model->rowCount() >= policy::kMaxRulesPerList) {
        m_statusLog.writeWarning(trWindow("Only %1 rules are allowed. You must delete a rule first.")
                                     .arg(policy::kMaxRulesPerList));
        return;
    }
    WLRuleEditDialog editor(editorChannels);
    offerDeviceSources(editor);
    if (editor.exec() != QDialog::Accepted)
        return;
    model->appendRow(editor.ruleItems());
    // Columns sized for the headers alone would cut the new texts.
    view->resizeColumnsToContents();
}

void XRLConfigTool::editRule(QStandardItemModel* model, QTableView* view, bool whiteList)
{
    QModelIndexList indexes = view->selectionModel()->selectedIndexes();
    if (indexes.isEmpty())
        return;
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.column() < b.column(); });

    QStringList texts;
    QList<bool> flags;
    const int last = indexes.size() - 1;
    for (int i = 0; i <= last; ++i) {
        const QModelIndex& index = indexes.at(i);
        if (!whiteList || i < policy::kRuleFieldCount || i == last) {
            texts << index.data(Qt::DisplayRole).toString();
        } else {
            const QStandardItem* item = model->itemFromIndex(index);
            flags << (item && item->checkState() == Qt::Checked);
        }
    }

    WLRuleEditDialog editor(texts, flags);
    offerDeviceSources(editor);
    if (editor.exec() != QDialog::Accepted)
        return;
    const QList<QStandardItem*> items = editor.ruleItems();
    for (int j = 0; j < items.size(); ++j) {
        if (j < indexes.size())
            model->setItem(indexes.at(j).row(), indexes.at(j).column(), items.at(j));
        else
            delete items.at(j);
    }
    view->resizeColumnsToContents();
    view->selectRow(indexes.first().row());
}

void XRLConfigTool::offerDeviceSources(WLRuleEditDialog& editor)
{
    editor.setAttachedDeviceSource([this](UsbPeripheral& device, QString& error) {
        if (!m_portConnected) {
            error = trWindow("No device port is connected: choose the switch's port in \"Select Serial COM Port\".");
            return false;
        }
        COMHandler256 handler(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice());
        return deviceops::readAttachedPeripheral(handler, device, error);
    });
    editor.setComputerDeviceChooser(&chooseComputerUsbDevice);
}

void XRLConfigTool::deleteRule(QStandardItemModel* model, QTableView* view)
{
    const QModelIndexList indexes = view->selectionModel()->selectedIndexes();
    if (!indexes.isEmpty())
        model->removeRow(indexes.first().row());
}

void XRLConfigTool::updateListButtons(const QItemSelection& selected, const QStandardItemModel* model,
                                      QWidget* edit, QWidget* remove, QWidget* up, QWidget* down)
{
    const QModelIndexList indexes = selected.indexes();
    const int row = indexes.isEmpty() ? -1 : indexes.first().row();
    edit->setEnabled(row >= 0);
    remove->setEnabled(row >= 0);
    up->setEnabled(row > 0);
    down->setEnabled(row >= 0 && row < model->rowCount() - 1);
}

void XRLConfigTool::onAddWlClicked()
{
    addRule(m_policyWhiteList.get(), ui->tableViewWhiteList, channelCount);
}

void XRLConfigTool::onEditWlDoubleClicked()
{
    editRule(m_policyWhiteList.get(), ui->tableViewWhiteList, true);
}

void XRLConfigTool::onDeleteWlClicked()
{
    deleteRule(m_policyWhiteList.get(), ui->tableViewWhiteList);
}

void XRLConfigTool::onWlSelectionChanged(const QItemSelection& selected, const QItemSelection& /*deselected*/)
{
    updateListButtons(selected, m_policyWhiteList.get(), ui->pushButtonEditWl, ui->pushButtonDeleteWl,
                      ui->pushButtonUpWl, ui->pushButtonDownWl);
}

void XRLConfigTool::onDownWl()
{
    onDown(ui->tableViewWhiteList);
}

void XRLConfigTool::onUpWl()
{
    onUp(ui->tableViewWhiteList);
}

void XRLConfigTool::onAddBlClicked()
{
    addRule(m_policyBlackList.get(), ui->tableViewBlackList, 0);
}

void XRLConfigTool::onEditBlDoubleClicked()
{
    editRule(m_policyBlackList.get(), ui->tableViewBlackList, false);
}

void XRLConfigTool::onDeleteBlClicked()
{
    deleteRule(m_policyBlackList.get(), ui->tableViewBlackList);
}

void XRLConfigTool::onBlSelectionChanged(const QItemSelection& selected, const QItemSelection& /*deselected*/)
{
    updateListButtons(selected, m_policyBlackList.get(), ui->pushButtonEditBl, ui->pushButtonDeleteBl,
                      ui->pushButtonUpBl, ui->pushButtonDownBl);
}

void XRLConfigTool::onDownBl()
{
    onDown(ui->tableViewBlackList);
}

void XRLConfigTool::onUpBl()
{
    onUp(ui->tableViewBlackList);
}

void XRLConfigTool::onDataChanged(const QModelIndex /*topLeft*/, const QModelIndex /*bottomRight*/,
                                  const QVector<int> roles)
{
    // The marks of a comparison change how a rule looks, not the rule.
    const bool onlyMarks = !roles.isEmpty() && std::all_of(roles.begin(), roles.end(), [](int role) {
        return role == Qt::BackgroundRole || role == Qt::ToolTipRole;
    });
    if (onlyMarks)
        return;
    setWindowModified(true);
}

void XRLConfigTool::onInsertRemoved(const QModelIndex& /*parent*/, int /*first*/, int /*last*/)
{
    setWindowModified(true);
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
    const policy::Policy edited =
        ruletables::fromModels(m_policyWhiteList.get(), m_policyBlackList.get(), channelCount);
    QString reason;
    if (!policy::writeFile(path, edited, reason)) {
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
    ruletables::toModels(loaded, m_policyWhiteList.get(), m_policyBlackList.get());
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
