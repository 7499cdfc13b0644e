#include "ui/xrlconfigtool.h"

#include "xrl_version.h"

#include "device/comhandler256.h"
#include "cqtabstractserializer.h"
#include "mgr/cqtconfigmgr.h"
#include "mgr/cqttriggerinstallclosewnd.h"
#include "mgr/recovery.h"
#include "platform/files.h"
#include "policy/policy.h"
#include "policy/policydocument.h"
#include "policy/printable.h"
#include "ui/devicepane.h"
#include "ui/policyeditor.h"
#include "ui/portstatuswidget.h"
#include "ui/screenfit.h"
#include "platform/serialdeviceenumerator.h"
#include "ui_xrlconfigtool.h"
#include "ui/userguidewindow.h"
#include "ui/windowicon.h"
#include "ui/windowtext.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSessionManager>
#include <QStatusBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>

// Kept outside the namespace below: Q_INIT_RESOURCE declares a function that has to be found at
// global scope.
static void initResources()
{
    // The pictures live in a static library: their registration must be pulled in.
    Q_INIT_RESOURCE(xrlconfigtool);
}

namespace {

const QString kApplicationName = QStringLiteral("XRL Configuration Tool");
const QString kApplicationVersion = QStringLiteral(XRL_VERSION);
const QString kUntitledName = QStringLiteral("untitled.txt");
const QString kSettingsSection = QStringLiteral("config");
const QString kSettingsGroup = QStringLiteral("window");
const QString kGeometryKey = QStringLiteral("geometry");
constexpr int kReadyMessageMs = 2000;

// The Save As dialog. QFileDialog's default suffix is not added to a name that has a
// dot anywhere, in a folder too ("my.policies/lab"): the name is completed here, in the
// dialog's own accept, so that its question about replacing a file is about the file
// that will be written.
class PolicySaveDialog : public QFileDialog
{
public:
    PolicySaveDialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
        : QFileDialog(parent, caption, dir, filter)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setDefaultSuffix(QStringLiteral("xrl"));
#ifndef Q_OS_WIN
        // The desktop's own dialogs (GTK's among them) ask about the name as typed and
        // have the suffix added afterwards; Windows' dialog adds it before it asks.
        setOption(QFileDialog::DontUseNativeDialog);
#endif
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (files.size() == 1 && name) {
            const QFileInfo chosen(files.first());
            if (!chosen.isDir() && !chosen.fileName().contains(QLatin1Char('.')))
                name->setText(files.first() + QLatin1Char('.') + defaultSuffix());
        }
        QFileDialog::accept();
    }
};

} // namespace

XRLConfigTool::XRLConfigTool(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindowXRLConfigTool)
{
    initResources();
    // The tool's own icon where the desktop gives none (Windows); the guide and
    // the dialogs of this window take it from here.
    if (!toolWindowIcon().isNull())
        setWindowIcon(toolWindowIcon());

    ui->setupUi(this);
    m_screenFit = new ScreenFit(this, ui.get());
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

    // The document is what the Custom Settings tab shows: its policy in the
    // tables (the editor's), its file in the title, its modified state as the title's mark.
    m_document = new PolicyDocument(this);
    m_editor = new PolicyEditor(ui.get(), m_document, m_statusLog, this);
    connect(m_document, &PolicyDocument::fileChanged, this, &XRLConfigTool::showFile);
    connect(m_document, &PolicyDocument::historyChanged, this,
            [this]() { setWindowModified(m_document->isModified()); });
    m_statusLog.setTarget(ui->textEditLog);
    m_deviceLog.setTarget(ui->textEditLog_2);
    setupStatusBar();
    m_devicePane = new DevicePane(ui.get(), m_editor, m_statusLog, m_deviceLog, m_portStatus, this);
    connect(m_devicePane, &DevicePane::operationFinished, this, &XRLConfigTool::operationFinished);
    // The rule editors of the lists read real devices through the device pane.
    m_editor->setEditorSetup([this](WLRuleEditDialog& editor) { m_devicePane->offerDeviceSources(editor); });

    connect(ui->pushButtonProcess, &QPushButton::clicked, this, &XRLConfigTool::onProcessClicked);
    connect(ui->comboBoxChannelCount, &QComboBox::currentTextChanged, this,
            &XRLConfigTool::onChannelCountChanged);
    connect(ui->pushButtonUpload, &QPushButton::clicked, this, &XRLConfigTool::onUploadClicked);
    setupWhoGetsIn();
    setupActions();
    setAcceptDrops(true);
    // Start-up: the document's first policy is the empty one the tables show; untitled.
    setCurrentFile(QString());
    // The handler talks to the stored port; a change of the choice moves it along.
    m_comHandler = new COMHandler256(CQTConfigMgr::deviceCom(), CQTConfigMgr::emulateDevice(), this);
    connect(SerialDeviceEnumerator::instance(), &SerialDeviceEnumerator::hasChanged, m_comHandler,
            &COMHandler256::onSerialListChanged);
    connect(m_comHandler, &COMHandler256::comConnected, this, &XRLConfigTool::onComConnected);
    connect(m_portStatus, &PortStatusWidget::portChosen, m_comHandler, &COMHandler256::setPort);

    m_portStatus->fillPortList();
    m_comHandler->checkConnection();
    setupAccessibleNames();
    m_screenFit->keepMinimumHeightFloor();
    m_screenFit->fitMinimumHeight();
    // The stored geometry, or at the first start a size measured for 8 channels.
    if (!restoreWindowGeometry())
        resize(m_screenFit->defaultWindowSize());
    m_screenFit->fitIntoScreen();
}

XRLConfigTool::~XRLConfigTool()
{
    // A guard: the document is a child, destroyed after this object's members,
    // so nothing it might still say may reach them, nor the parts that work on them.
    if (m_document) {
        m_document->disconnect(this);
        m_document->disconnect(m_editor);
    }
}

policy::Policy XRLConfigTool::editedPolicy() const
{
    return m_editor->editedPolicy();
}

policy::Policy XRLConfigTool::devicePolicy() const
{
    return m_devicePane->devicePolicy();
}

// ---------------------------------------------------------------------------
// Title and closing

void XRLConfigTool::setCurrentFile(const QString& path)
{
    // What is in the file now is the state Undo comes back to unmodified.
    m_document->markSaved(path);
}

void XRLConfigTool::showFile(const QString& path)
{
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
        QString reason;
        m_recovery.discard(reason);
        event->accept();
    } else {
        event->ignore();
    }
}

// ---------------------------------------------------------------------------
// Files from outside, recent files, window geometry

// While the window asks a question, files from outside wait; when the last
// question is answered, those that came meanwhile are opened in turn.
class XRLConfigTool::Asking
{
public:
    explicit Asking(XRLConfigTool& window) : m_window(window) { ++m_window.m_asking; }
    ~Asking()
    {
        if (--m_window.m_asking == 0 && !m_window.m_filesToOpen.isEmpty())
            QTimer::singleShot(0, &m_window, [window = &m_window]() { window->openWaitingFiles(); });
    }
    Asking(const Asking&) = delete;
    Asking& operator=(const Asking&) = delete;

private:
    XRLConfigTool& m_window;
};

void XRLConfigTool::openFiles(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    m_filesToOpen << paths;
    openWaitingFiles();
}

void XRLConfigTool::openWaitingFiles()
{
    // A question is open: its own event loop brought these, and they wait for its answer.
    if (m_asking > 0)
        return;
    while (!m_filesToOpen.isEmpty() && !m_ending) {
        const QStringList paths = m_filesToOpen.takeFirst();
        if (isMinimized())
            showNormal();
        raise();
        activateWindow();
        for (const QString& ignored : paths.mid(1))
            m_statusLog.writeWarning(
                trWindow("One policy is open at a time: %1 was not opened").arg(policy::displayPath(ignored).toHtmlEscaped()));
        // More may come while this asks; the loop takes them in turn.
        if (maybeSave())
            loadPolicy(paths.first());
    }
}

void XRLConfigTool::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    // One local file among the dragged items is enough. A drag of plain text has no URLs, finds no
    // match and is left unaccepted.
    if (std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void XRLConfigTool::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // Items that are not local files are passed over, so a mixed drop still opens its first local
    // file.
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

void XRLConfigTool::updateRecentFilesMenu()
{
    const QStringList files = m_recentFiles.files();
    for (int i = 0; i < m_recentFileActions.size(); ++i) {
        QAction* action = m_recentFileActions.at(i);
        const QString file = files.value(i);
        action->setVisible(!file.isEmpty());
        action->setData(file);
        QString shown = policy::displayPath(file);
        action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(shown.replace(QLatin1Char('&'), QLatin1String("&&"))));
        action->setStatusTip(policy::displayPath(file));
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
            trWindow("File %1 no longer exists; removed from the recent files").arg(policy::displayPath(path).toHtmlEscaped()));
        return;
    }
    // The list is the tool's own data: it is not followed through a link to a file
    // someone else put there.
    QString reason;
    if (files::linkedFileProblem(path, reason) == files::Problem::OtherOwner) {
        m_statusLog.writeError(
            trWindow("File %1 was not opened: it is a symbolic link to another user's file")
                .arg(policy::displayPath(path).toHtmlEscaped()));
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

// Returns false when there is no settings store, nothing is stored, or Qt rejects the stored
// bytes; the constructor then falls back to defaultWindowSize().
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
    // Written out now, as the window is closing and the program may end soon after.
    serializer->sync();
}

// ---------------------------------------------------------------------------
// Tables and the commands on the device, which the window's parts hold

void XRLConfigTool::initPolicyTables()
{
    m_editor->initPolicyTables();
}

void XRLConfigTool::initDeviceTables()
{
    m_devicePane->initDeviceTables();
}

void XRLConfigTool::onChannelCountChanged(const QString& text)
{
    m_editor->onChannelCountChanged(text);
    m_devicePane->followChannelCount();
}

void XRLConfigTool::onProcessClicked()
{
    m_devicePane->onProcessClicked();
}

void XRLConfigTool::onUploadClicked()
{
    m_devicePane->onUploadClicked();
}

void XRLConfigTool::onCompareClicked()
{
    m_devicePane->onCompareClicked();
}

void XRLConfigTool::reportConnectedDevice(const deviceops::UploadResult& result)
{
    m_devicePane->reportConnectedDevice(result);
}

// ---------------------------------------------------------------------------
// File commands

void XRLConfigTool::setFileChooser(FileChooser chooser)
{
    m_fileChooser = std::move(chooser);
}

QString XRLConfigTool::chooseFile(bool save)
{
    QString dir = m_document->filePath();
    if (dir.isEmpty())
        dir = CQTConfigMgr::openSavePath();
    if (dir.isEmpty())
        dir = QDir::homePath();
    const QString caption = save ? trWindow("Save File") : trWindow("Open File");
    const QString filter = trWindow("XRL policy (*.xrl);;All files (*)");
    if (m_fileChooser)
        return m_fileChooser(this, save, caption, dir, filter);
    if (!save)
        return QFileDialog::getOpenFileName(this, caption, dir, filter);
    // The dialog adds ".xrl" to a name typed without a suffix, before it asks whether
    // to replace an existing file.
    PolicySaveDialog dialog(this, caption, dir, filter);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return dialog.selectedFiles().value(0);
}

void XRLConfigTool::handleNew()
{
    if (!maybeSave())
        return;
    m_document->startNew();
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
    if (m_document->filePath().isEmpty())
        return handleSaveAs();
    QString reason;
    const bool saved = m_document->save(reason);
    return reportSave(saved, m_document->filePath(), reason);
}

bool XRLConfigTool::handleSaveAs()
{
    // The name is the one the dialog confirmed: nothing is added to it here.
    const QString path = chooseFile(true);
    if (path.isEmpty())
        return false;
    return savePolicy(path);
}

bool XRLConfigTool::maybeSave()
{
    if (!m_document->isModified())
        return true;
    const Asking asking(*this);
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
    const bool saved = m_document->saveAs(path, reason);
    return reportSave(saved, path, reason);
}

bool XRLConfigTool::reportSave(bool saved, const QString& path, const QString& reason)
{
    if (!saved) {
        m_statusLog.writeError(
            trWindow("Couldn't save File %1").arg(policy::displayPath(path).toHtmlEscaped()) +
            QStringLiteral(": ") + policy::printableLine(reason).toHtmlEscaped());
        return false;
    }
    CQTConfigMgr::setOpenSavePath(QFileInfo(path).absolutePath());
    m_statusLog.writeInfo(trWindow("File %1 saved successfuly").arg(policy::displayPath(path).toHtmlEscaped()));
    return true;
}

bool XRLConfigTool::loadPolicy(const QString& path)
{
    QString reason;
    QStringList warnings;
    if (!m_document->open(path, reason, &warnings)) {
        m_statusLog.writeError(
            trWindow("File %1 failed to open").arg(policy::displayPath(path).toHtmlEscaped()) +
            QStringLiteral(": ") + policy::printableLine(reason).toHtmlEscaped());
        return false;
    }
    m_statusLog.writeInfo(trWindow("File %1 openned successfuly").arg(policy::displayPath(path).toHtmlEscaped()));
    for (const QString& warning : qAsConst(warnings))
        m_statusLog.writeWarning(policy::printable(warning).toHtmlEscaped());
    return true;
}

// ---------------------------------------------------------------------------
// Port selection and connection status

void XRLConfigTool::setupStatusBar()
{
    m_portStatus = new PortStatusWidget(ui->comboBoxPort, ui->statusBar);
    m_portStatus->setObjectName(QStringLiteral("portStatus"));
    ui->statusBar->insertPermanentWidget(0, m_portStatus, 0);
    ui->statusBar->showMessage(trWindow("Ready"), kReadyMessageMs);
    connect(m_portStatus, &PortStatusWidget::warning, this, [this](const QString& text) { m_statusLog.writeWarning(text); });
}

void XRLConfigTool::onComConnected(bool /*bConnected*/)
{
    m_portStatus->fillPortList();
}

// ---------------------------------------------------------------------------
// Help

QString XRLConfigTool::userGuidePath()
{
    // Where an installation puts it, and the build the same way (app/CMakeLists.txt):
    // never guessed from the folders around a build tree.
    const QString bin = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        // <prefix>/bin and <prefix>/share/doc/xrl-config-tool/docs; a build tree's app/ and share/.
        bin + QStringLiteral("/../share/doc/xrl-config-tool/docs/user-guide.md"),
        // Windows: the installer puts the guides in docs\ beside the program.
        bin + QStringLiteral("/docs/user-guide.md"),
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
            trWindow("The user guide was not found: it is installed as share/doc/xrl-config-tool/docs/user-guide.md"));
        return;
    }
    if (!m_userGuide)
        m_userGuide = new UserGuideWindow(this);
    QString reason;
    if (!m_userGuide->load(path, reason)) {
        m_statusLog.writeWarning(trWindow("The user guide %1 could not be read: %2")
                                     .arg(policy::displayPath(path).toHtmlEscaped(),
                                          policy::printableLine(reason).toHtmlEscaped()));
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
    QString reason;
    if (!m_recovery.keepUnsaved(*m_document, reason)) {
        const QString where =
            m_recovery.entry().isNull() ? m_recovery.folder() : m_recovery.entry().policyPath;
        // The tool is ending: the error output is the only place left to say it.
        std::fprintf(stderr, "xrl-config-tool: the unsaved policy could not be kept in %s: %s\n",
                     where.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        m_statusLog.writeError(trWindow("The unsaved policy could not be kept in %1: %2")
                                   .arg(policy::displayPath(where).toHtmlEscaped(), reason.toHtmlEscaped()));
        return false;
    }
    return true;
}

void XRLConfigTool::endOnTermination(int signalNumber)
{
    m_ending = true;
    keepUnsavedPolicy();
    QCoreApplication::exit(128 + signalNumber);
}

bool XRLConfigTool::offerRecovery(const QStringList& thenOpen)
{
    bool restored = false;
    {
        const Asking asking(*this);
        QList<recovery::Entry> entries;
        QString reason;
        // Another user's folder (a run as root that kept that user's XDG_DATA_HOME) is not looked into.
        if (!recovery::waiting(entries, reason, m_recovery.folder()))
            m_statusLog.writeError(trWindow("The policies kept in %1 were left alone: %2")
                                       .arg(policy::displayPath(m_recovery.folder()).toHtmlEscaped(),
                                            policy::printableLine(reason).toHtmlEscaped()));
        for (const recovery::Entry& entry : qAsConst(entries)) {
            if (entry == m_recovery.entry())
                continue;
            if (!offerKept(entry, restored))
                break;
        }
    }
    // The files of this start come before those handed over while it asked.
    if (!thenOpen.isEmpty())
        m_filesToOpen.prepend(thenOpen);
    openWaitingFiles();
    return restored;
}

bool XRLConfigTool::offerKept(const recovery::Entry& entry, bool& restored)
{
    recovery::Kept kept;
    QString reason;
    if (!recovery::read(entry, kept, reason)) {
        // Damaged, or not this user's own: neither read nor removed.
        m_statusLog.writeError(trWindow("The policy kept in %1 was left where it is: %2")
                                   .arg(policy::displayPath(entry.policyPath).toHtmlEscaped(),
                                        policy::printableLine(reason).toHtmlEscaped()));
        return true;
    }
    const QString name =
        kept.originalFile.isEmpty() ? trWindow("a policy never saved") : policy::displayPath(QFileInfo(kept.originalFile).fileName());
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
    if (!question.clickedButton() || m_ending)
        return false;
    if (question.clickedButton() == restore) {
        // One policy is open at a time: one restored before, not saved yet, is asked about first.
        if (!maybeSave()) {
            m_statusLog.writeInfo(
                trWindow("The unsaved changes to %1 stay kept for the next start").arg(name.toHtmlEscaped()));
            return !m_ending;
        }
        // Not what the file holds: marked unsaved until it is saved. The origin is
        // the tool's own data: a link to someone else's file is not saved through.
        QString origin = kept.originalFile;
        QString linkReason;
        if (!origin.isEmpty() && files::linkedFileProblem(origin, linkReason) == files::Problem::OtherOwner) {
            m_statusLog.writeWarning(
                trWindow("%1 is a symbolic link to another user's file: the restored changes "
                         "are untitled, Save As names their file")
                    .arg(policy::displayPath(origin).toHtmlEscaped()));
            origin.clear();
        }
        m_document->restoreUnsaved(kept.policy, origin);
        m_statusLog.writeInfo(trWindow("The unsaved changes to %1 were restored").arg(name.toHtmlEscaped()));
        restored = true;
    }
    if (!recovery::discard(entry, reason))
        m_statusLog.writeError(trWindow("The recovery file could not be removed: %1").arg(reason.toHtmlEscaped()));
    return true;
}

void XRLConfigTool::showAbout()
{
    // QT_VERSION_STR is fixed when the program is built, while qVersion() names the library loaded
    // now; with a shared Qt the two can differ, which helps when a problem is reported. The text
    // is HTML, hence the escaped version.
    QMessageBox::about(
        this, trWindow("About XRL Configuration Tool"),
        trWindow("<p><b>XRL Configuration Tool</b> %1</p>"
                 "<p>Edits the USB policy of the XRL peripheral-switching device, writes it into the device and "
                 "reads it back.</p>"
                 "<p>License: Apache-2.0 (Apache License 2.0)</p>"
                 "<p>Built with Qt %2, running on Qt %3</p>")
            .arg(kApplicationVersion.toHtmlEscaped(), QStringLiteral(QT_VERSION_STR), QString::fromLatin1(qVersion())));
}

// ---------------------------------------------------------------------------
// The window's fit to the screen (ScreenFit)

void XRLConfigTool::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_screenFit)
        m_screenFit->shown();
}

void XRLConfigTool::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // The form's set-up changes the title before the fit exists: nothing to fit yet.
    if (m_screenFit)
        m_screenFit->changed(event);
}
