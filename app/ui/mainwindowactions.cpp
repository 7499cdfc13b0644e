// The window's menus, keyboard shortcuts and tab order, set up in one place
// once every control they name exists: File (with Open Recent and Export
// report), Edit (Undo and Redo over the document, Who gets in), Help, the keys
// of Process and Upload, and the order Tab goes through the window.

#include "ui/xrlconfigtool.h"

#include "mgr/cqtconfigmgr.h"
#include "policy/policydocument.h"
#include "ui/devicepane.h"
#include "ui/windowtext.h"
#include "ui_xrlconfigtool.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>

namespace {

// The platform's keys for a command; a platform that has none for it (Save As
// and Quit on some) gets the usual Linux desktop key.
void setStandardShortcuts(QAction* action, QKeySequence::StandardKey key, const QString& fallback)
{
    const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    action->setShortcuts(keys.isEmpty() ? QList<QKeySequence>{QKeySequence(fallback)} : keys);
}

// "&Undo Add rule", or "&Undo" when there is nothing to undo.
QString withStep(const QString& command, const QString& step)
{
    return step.isEmpty() ? command : command + QLatin1Char(' ') + step;
}

} // namespace

void XRLConfigTool::setupActions()
{
    setupFileMenu();
    setupEditMenu();
    setupHelpMenu();
    setupDeviceShortcuts();
    setupTabOrder();
}

void XRLConfigTool::setupFileMenu()
{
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

    // Open Recent: one hidden action a place, shown as files are opened and saved.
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

    auto* report = new QAction(trWindow("Ex&port report..."), this);
    report->setObjectName(QStringLiteral("actionExportReport"));
    report->setStatusTip(trWindow("Save a readable record of the policy as a PDF file"));
    connect(report, &QAction::triggered, this, &XRLConfigTool::handleExportReport);
    // Before Exit, with a separator of its own.
    QAction* exit = ui->actionExit;
    ui->menuFile->insertAction(exit, report);
    ui->menuFile->insertSeparator(exit);
}

void XRLConfigTool::setupEditMenu()
{
    auto* menu = new QMenu(trWindow("&Edit"), this);
    menu->setObjectName(QStringLiteral("menuEdit"));
    const QString undoText = trWindow("&Undo");
    const QString redoText = trWindow("&Redo");
    auto* undo = new QAction(undoText, this);
    undo->setObjectName(QStringLiteral("actionUndo"));
    setStandardShortcuts(undo, QKeySequence::Undo, QStringLiteral("Ctrl+Z"));
    connect(undo, &QAction::triggered, m_document, &PolicyDocument::undo);
    auto* redo = new QAction(redoText, this);
    redo->setObjectName(QStringLiteral("actionRedo"));
    // Ctrl+Shift+Z everywhere, and the platform's own keys (Ctrl+Y on some) too.
    QList<QKeySequence> redoKeys{QKeySequence(QStringLiteral("Ctrl+Shift+Z"))};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Redo)) {
        if (!redoKeys.contains(key))
            redoKeys << key;
    }
    redo->setShortcuts(redoKeys);
    connect(redo, &QAction::triggered, m_document, &PolicyDocument::redo);
    // Each names the step it would take back or make again.
    const auto follow = [this, undo, redo, undoText, redoText]() {
        undo->setEnabled(m_document->canUndo());
        undo->setText(withStep(undoText, m_document->undoLabel()));
        redo->setEnabled(m_document->canRedo());
        redo->setText(withStep(redoText, m_document->redoLabel()));
    };
    connect(m_document, &PolicyDocument::historyChanged, this, follow);
    follow();
    menu->addAction(undo);
    menu->addAction(redo);

    auto* whoGetsIn = new QAction(trWindow("&Who gets in..."), this);
    whoGetsIn->setObjectName(QStringLiteral("actionWhoGetsIn"));
    whoGetsIn->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+I")));
    whoGetsIn->setStatusTip(trWindow("See, channel by channel, whether the policy admits a USB device and which "
                                     "rule decides it"));
    connect(whoGetsIn, &QAction::triggered, this, &XRLConfigTool::showWhoGetsIn);
    menu->addSeparator();
    menu->addAction(whoGetsIn);
    for (QPushButton* button : {m_whoGetsInButton, m_whoGetsInDeviceButton})
        button->setToolTip(trWindow("Whether the policy admits a USB device, channel by channel (%1)")
                               .arg(whoGetsIn->shortcut().toString(QKeySequence::NativeText)));

    // Between File and Help.
    QAction* after = ui->menuFile->menuAction();
    const QList<QAction*> menus = ui->menuBar->actions();
    const int at = menus.indexOf(after);
    ui->menuBar->insertMenu(menus.value(at + 1), menu);
}

void XRLConfigTool::setupHelpMenu()
{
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
    const QList<QWidget*> order{ui->comboBoxPort,       ui->comboBoxChannelCount, tabBar,
                                ui->tableViewWhiteList,  ui->pushButtonAddWl,      ui->pushButtonEditWl,
                                ui->pushButtonDeleteWl,  ui->pushButtonUpWl,       ui->pushButtonDownWl,
                                m_whoGetsInButton,       ui->tableViewBlackList,   ui->pushButtonAddBl,
                                ui->pushButtonEditBl,    ui->pushButtonDeleteBl,   ui->pushButtonUpBl,
                                ui->pushButtonDownBl,    ui->pushButtonProcess,    ui->textEditLog,
                                ui->tableViewWhiteList_2, ui->tableViewBlackList_2, ui->pushButtonUpload,
                                m_devicePane->compareButton(), m_whoGetsInDeviceButton, ui->textEditLog_2};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}
