/*
 * Drives a real XRLConfigTool window through mouse clicks, triggered actions and direct edits of
 * its table models, then checks titles, rows, selection, log text and files on disk. Each test
 * builds its own window through makeWindow, which swaps the file dialog for a lambda that records
 * the request and returns a preset path. A modal dialog blocks the click or action that opens it,
 * so the driver from whenModal or answerBox has to be armed before that step. The chooser fields,
 * the temporary directory and the static state of CQTConfigMgr are shared between cases; init
 * resets the chooser fields and the open/save path before each one.
 */
#include "uitestsupport.h"
#include "ui/rulelistpanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>

using namespace uitest;

// The main window driven as a user would: titles, list editing, the File commands
// with the unsaved-changes question, closing.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so files written by one case are still there for the next.
    // Cases therefore use different file names or remove the file first.
    QTemporaryDir m_dir;
    // One entry per chooser call, in the form caption|dir|filter, so a test can check both whether
    // the user was asked and with what.
    QStringList m_chooserCalls;
    // Path handed back for a save request. Empty, as init leaves it, stands for a user who
    // cancelled the dialog.
    QString m_saveAnswer;
    QString m_openAnswer;

    // Returns null if the window is not exposed in time, because QVERIFY cannot be used in a
    // function that returns a value. Callers therefore check the result with their own QVERIFY.
    std::unique_ptr<XRLConfigTool> makeWindow()
    {
        auto window = std::make_unique<XRLConfigTool>();
        // The lambda captures this, which holds because the windows are locals of the test methods
        // and go away before the test object does.
        window->setFileChooser(
            [this](QWidget*, bool save, const QString& caption, const QString& dir, const QString& filter) {
                m_chooserCalls << QStringList({caption, dir, filter}).join(QLatin1Char('|'));
                return save ? m_saveAnswer : m_openAnswer;
            });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // The name has to be the widget's objectName and T its class or a base of it; findChild gives
    // null otherwise, and the callers use the result directly.
    template <class T> static T* child(QWidget& window, const char* name)
    {
        return window.findChild<T*>(QLatin1String(name));
    }
    // Returns only after the slots behind the button have run, so a dialog opened by the click is
    // already closed again when the next line of the test starts.
    static void click(QWidget& window, const char* button)
    {
        QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
    }
    static void selectRow(QWidget& window, const char* view, int row)
    {
        auto* table = child<QTableView>(window, view);
        // visualRect gives viewport coordinates, which is why the click goes to the viewport and
        // not to the table itself.
        const QRect cell = table->visualRect(table->model()->index(row, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }
    // Gives the row when exactly one whole row is selected. Otherwise the result is negative and
    // tells the count: none gives -1, two give -1 - 2 = -3.
    static int selectedRow(QWidget& window, const char* view)
    {
        const QModelIndexList rows = child<QTableView>(window, view)->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.first().row() : -1 - rows.size();
    }
    // Answers the next message box with the given button and returns its text.
    static std::shared_ptr<QString> answerBox(QMessageBox::StandardButton button)
    {
        // The string is shared because the driver fills it after this function has returned. It
        // stays empty if no message box came up, which is how tests tell that no question was
        // asked.
        auto text = std::make_shared<QString>();
        whenModal([text, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return;
            *text = box->windowTitle() + QLatin1Char('|') + box->text();
            // The text is copied before the click, since the click ends the box. The box must
            // offer this button, as button() returns null for one it does not have.
            box->button(button)->click();
        });
        return text;
    }
    // Puts one rule into each list through the models, without the editor, and so leaves the
    // window modified. The seven strings fill columns 0 to 6, with the VID in column 3 and the
    // serial number in column 6; the flags follow from column 7 and the description comes last.
    static void fillPolicy(XRLConfigTool& window)
    {
        appendRule(modelOf(window, "tableViewWhiteList"), {"03", "01", "02", "046D", "C077", "*", "*"},
                   {true, false, false, true}, QStringLiteral("mouse"));
        appendRule(modelOf(window, "tableViewBlackList"), {"08", "*", "*", "*", "*", "*", "*"}, {},
                   QStringLiteral("no storage"));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        m_chooserCalls.clear();
        m_saveAnswer.clear();
        m_openAnswer.clear();
        // This path is static and a save sets it to the directory of the saved file. Without the
        // reset, the home directory expected in addRuleMarksModifiedAndSaveRenames would depend on
        // which cases ran before.
        CQTConfigMgr::setOpenSavePath(QString());
    }

    // Runs after a failed check too, so a driver still waiting from one case cannot answer a
    // dialog of the next.
    void cleanup() { cancelPendingModalDrivers(); }

    void startState()
    {
        auto window = makeWindow();
        QVERIFY(window);
        QCOMPARE(window->objectName(), QStringLiteral("MainWindowXRLConfigTool"));
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("untitled.txt"), false));
        QCOMPARE(child<QComboBox>(*window, "comboBoxChannelCount")->currentText(), QStringLiteral("4"));
        QCOMPARE(child<QTabWidget>(*window, "tabWidget")->currentIndex(), 0);
        // Seven text columns, four channel flags in columns 7 to 10 and the description in 11 make
        // 12. The black list has no flags, hence 7 + 1 = 8 below.
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->columnCount(), 12);
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->headerData(10, Qt::Horizontal).toString(),
                 QStringLiteral("Map\nch4"));
        QCOMPARE(modelOf(*window, "tableViewBlackList")->columnCount(), 8);
        QCOMPARE(modelOf(*window, "tableViewWhiteList_2")->columnCount(), 12);
        // Edit, Delete, Up and Down act on the selected rule, and nothing is selected yet. Add
        // needs no selection.
        for (const char* name :
             {"pushButtonEditWl", "pushButtonDeleteWl", "pushButtonUpWl", "pushButtonDownWl",
              "pushButtonEditBl", "pushButtonDeleteBl", "pushButtonUpBl", "pushButtonDownBl"})
            QVERIFY2(!child<QPushButton>(*window, name)->isEnabled(), name);
        QVERIFY(child<QPushButton>(*window, "pushButtonAddWl")->isEnabled());
        QVERIFY(child<QPushButton>(*window, "pushButtonAddBl")->isEnabled());
        // The hidden close-trigger window belongs to this window.
        const QWidgetList topLevels = QApplication::topLevelWidgets();
        // topLevelWidgets also lists hidden windows, so the title is enough to find this one.
        QVERIFY(std::any_of(topLevels.begin(), topLevels.end(), [](QWidget* w) {
            return w->windowTitle() == QStringLiteral("NRVXRLTOOL_TRIGGER_WND") && !w->isVisible();
        }));
        // No port in the empty ports directory: disconnected, Process off.
        QCOMPARE(child<QComboBox>(*window, "comboBoxPort")->count(), 0);
        QVERIFY(!child<QPushButton>(*window, "pushButtonProcess")->isEnabled());
        const QList<QLabel*> labels = child<QStatusBar>(*window, "statusBar")->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == QStringLiteral("Device DISCONNECTED") &&
                   l->styleSheet().contains(QStringLiteral("red"));
        }));
        // The size is in device pixels, so 16x16 holds at a scale of 1; at a scale of 2 the light
        // has a 32x32 picture, as tst_highdpi.cpp checks.
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return !l->pixmap(Qt::ReturnByValue).isNull() &&
                   l->pixmap(Qt::ReturnByValue).size() == QSize(16, 16);
        }));
    }

    void tablesSelectWholeSingleRows()
    {
        auto window = makeWindow();
        QVERIFY(window);
        fillPolicy(*window);
        appendRule(modelOf(*window, "tableViewWhiteList"), {"*", "*", "*", "*", "*", "*", "*"},
                   {true, true, true, true}, QString());
        auto* view = child<QTableView>(*window, "tableViewWhiteList");
        selectRow(*window, "tableViewWhiteList", 0);
        // A click on one cell selects the row across all 12 columns.
        QCOMPARE(view->selectionModel()->selectedIndexes().size(), 12);
        const QRect second = view->visualRect(view->model()->index(1, 3));
        // With an extended selection, Control would add the second row and selectedRow would give
        // -3. In single selection the click replaces the first row, which gives 1.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ControlModifier, second.center());
        QCOMPARE(selectedRow(*window, "tableViewWhiteList"), 1);
        for (const char* name : {"tableViewBlackList", "tableViewWhiteList_2", "tableViewBlackList_2"}) {
            auto* other = child<QTableView>(*window, name);
            QCOMPARE(other->selectionBehavior(), QAbstractItemView::SelectRows);
            QCOMPARE(other->selectionMode(), QAbstractItemView::SingleSelection);
        }
    }

    void addRuleMarksModifiedAndSaveRenames()
    {
        auto window = makeWindow();
        QVERIFY(window);
        auto edited = whenModal([](QWidget* modal) {
            modal->findChild<QLineEdit*>(QStringLiteral("lineEditVid"))->setText(QStringLiteral("46d"));
            modal->findChild<QCheckBox*>(QStringLiteral("checkBoxCh3"))->setChecked(true);
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        click(*window, "pushButtonAddWl");
        QVERIFY(*edited);
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        QCOMPARE(white->rowCount(), 1);
        // The VID is kept as typed, neither padded nor put in upper case. Channel 3 is column 7 +
        // 2 = 9.
        QCOMPARE(text(white, 0, 3), QStringLiteral("46d"));
        QCOMPARE(checkState(white, 0, 9), Qt::Checked);
        QCOMPARE(selectedRow(*window, "tableViewWhiteList"), -1); // the new row is not selected
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("untitled.txt"), true));

        m_saveAnswer = path(QStringLiteral("a.xrl"));
        child<QAction>(*window, "actionSave")->trigger();
        QCOMPARE(m_chooserCalls.size(), 1);
        QCOMPARE(m_chooserCalls.first(),
                 QStringLiteral("Save File|%1|XRL policy (*.xrl);;All files (*)").arg(QDir::homePath()));
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("a.xrl"), false));
        QVERIFY(QFile::exists(m_saveAnswer));
        // The directory of the saved file is remembered, not the file path.
        QCOMPARE(CQTConfigMgr::openSavePath(), m_dir.path());
        QVERIFY(logText(*window).contains(QStringLiteral("File %1 saved successfuly").arg(m_saveAnswer)));

        // Save again goes to the same file without asking.
        appendRule(modelOf(*window, "tableViewBlackList"), {"08", "*", "*", "*", "*", "*", "*"}, {},
                   QString());
        child<QAction>(*window, "actionSave")->trigger();
        QCOMPARE(m_chooserCalls.size(), 1);
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("a.xrl"), false));
    }

    void sixthRuleIsRefused()
    {
        auto window = makeWindow();
        QVERIFY(window);
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        // Five rules fill the list exactly, so the next Add is the first to be refused.
        for (int i = 0; i < 5; ++i)
            appendRule(white, {QString::number(i), "*", "*", "*", "*", "*", "*"}, {true, false, false, false},
                       QString());

        // An editor would block the click until the driver closes it.
        auto editorOpened = whenModal([](QWidget* modal) { modal->close(); });
        click(*window, "pushButtonAddWl");
        QVERIFY(!*editorOpened);
        // The driver above never fired. Left waiting, it would close the black list editor opened
        // further down.
        cancelPendingModalDrivers();
        QCOMPARE(white->rowCount(), 5);
        QVERIFY(logText(*window).contains(
            QStringLiteral("Only 5 rules are allowed. You must delete a rule first.")));

        // The black list is not full.
        auto blackEditor = whenModal([](QWidget* modal) {
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        click(*window, "pushButtonAddBl");
        QVERIFY(*blackEditor);
        // The limit counts for each list on its own, so five white rules do not block a black one.
        // OK in an untouched editor is enough to add a rule.
        QCOMPARE(modelOf(*window, "tableViewBlackList")->rowCount(), 1);
    }

    void editCancelChangesNothingEditOkReselects()
    {
        auto window = makeWindow();
        QVERIFY(window);
        fillPolicy(*window);
        appendRule(modelOf(*window, "tableViewWhiteList"), {"*", "*", "*", "*", "*", "*", ""},
                   {false, true, false, false}, QString());
        m_saveAnswer = path(QStringLiteral("edit.xrl"));
        // Saving clears the modified flag set by the appended rules, so the check after Cancel can
        // show that the cancelled edit did not set it.
        QVERIFY(window->handleSave());
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        const QStringList before = cells(white);

        selectRow(*window, "tableViewWhiteList", 1);
        QString shownSerial;
        bool box2 = false;
        // Capturing by reference works because the driver runs inside the click below, while these
        // locals still exist.
        auto cancelled = whenModal([&](QWidget* modal) {
            shownSerial = modal->findChild<QLineEdit*>(QStringLiteral("serialNumberLineEdit"))->text();
            box2 = modal->findChild<QCheckBox*>(QStringLiteral("checkBoxCh2"))->isChecked();
            modal->findChild<QLineEdit*>(QStringLiteral("lineEditClass"))->setText(QStringLiteral("0e"));
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        click(*window, "pushButtonEditWl");
        QVERIFY(*cancelled);
        QCOMPARE(shownSerial, QString());
        QVERIFY(box2);
        // The class typed into the dialog before Cancel must not reach the table; all cells are
        // compared, not just that one.
        QCOMPARE(cells(white), before);
        QVERIFY(!window->isWindowModified());

        // Double click opens the editor as well; OK writes the row back in place.
        auto accepted = whenModal([](QWidget* modal) {
            modal->findChild<QLineEdit*>(QStringLiteral("lineEditClass"))->setText(QStringLiteral("0e"));
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        auto* view = child<QTableView>(*window, "tableViewWhiteList");
        const QPoint cell = view->visualRect(white->index(1, 2)).center();
        // An item view takes a double click as one only if the same cell was pressed before, so a
        // plain click on this cell comes first.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell);
        QVERIFY(*accepted);
        // The edit replaces row 1 instead of adding a third rule. The channel 2 flag, which the
        // driver did not touch, is still set in column 8 afterwards.
        QCOMPARE(white->rowCount(), 2);
        QCOMPARE(text(white, 1, 0), QStringLiteral("0e"));
        QCOMPARE(text(white, 1, 6), QStringLiteral("*")); // empty serial stored as wildcard
        QCOMPARE(checkState(white, 1, 8), Qt::Checked);
        QCOMPARE(text(white, 0, 0), QStringLiteral("03"));
        QCOMPARE(selectedRow(*window, "tableViewWhiteList"), 1);
        QVERIFY(window->isWindowModified());
    }

    void blackListEditHasNoChannels()
    {
        auto window = makeWindow();
        QVERIFY(window);
        fillPolicy(*window);
        appendRule(modelOf(*window, "tableViewBlackList"), {"09", "*", "*", "*", "*", "*", "*"}, {},
                   QString());
        selectRow(*window, "tableViewBlackList", 0);
        // Starts as true so that the check below can only pass if the driver really looked at the
        // group box.
        bool channelsShown = true;
        auto edited = whenModal([&](QWidget* modal) {
            // Has to be read while the dialog is open, because isVisible is false for every child
            // of a closed dialog.
            channelsShown = modal->findChild<QWidget*>(QStringLiteral("groupBoxChannels"))->isVisible();
            modal->findChild<QLineEdit*>(QStringLiteral("lineEditDescription"))
                ->setText(QStringLiteral("hub"));
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        click(*window, "pushButtonEditBl");
        QVERIFY(*edited);
        QVERIFY(!channelsShown);
        RuleTableModel* black = modelOf(*window, "tableViewBlackList");
        QCOMPARE(text(black, 0, 0), QStringLiteral("08"));
        QCOMPARE(text(black, 0, 7), QStringLiteral("hub"));
        QCOMPARE(text(black, 1, 0), QStringLiteral("09"));
    }

    // Up needs a row above and Down a row below: row 0 of 3 can only go down, row 2 of 3 only up,
    // and a single row can do neither.
    void buttonStatesFollowSelection_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("up");
        QTest::addColumn<bool>("down");
        QTest::newRow("first-of-three") << 3 << 0 << false << true;
        QTest::newRow("middle-of-three") << 3 << 1 << true << true;
        QTest::newRow("last-of-three") << 3 << 2 << true << false;
        QTest::newRow("only-row") << 1 << 0 << false << false;
    }
    void buttonStatesFollowSelection()
    {
        QFETCH(int, rows);
        QFETCH(int, row);
        auto window = makeWindow();
        QVERIFY(window);
        for (int i = 0; i < rows; ++i)
            appendRule(modelOf(*window, "tableViewBlackList"),
                       {QString::number(i), "*", "*", "*", "*", "*", "*"}, {}, QString());
        selectRow(*window, "tableViewBlackList", row);
        QVERIFY(child<QPushButton>(*window, "pushButtonEditBl")->isEnabled());
        QVERIFY(child<QPushButton>(*window, "pushButtonDeleteBl")->isEnabled());
        // QTEST compares with the value of the named column in the current data row.
        QTEST(child<QPushButton>(*window, "pushButtonUpBl")->isEnabled(), "up");
        QTEST(child<QPushButton>(*window, "pushButtonDownBl")->isEnabled(), "down");
        // A selection in the black list must leave the buttons of the white list alone.
        QVERIFY(!child<QPushButton>(*window, "pushButtonEditWl")->isEnabled());
    }

    void upAndDownMoveTheRule()
    {
        auto window = makeWindow();
        QVERIFY(window);
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        appendRule(white, {"01", "*", "*", "*", "*", "*", "*"}, {true, false, false, false},
                   QStringLiteral("one"));
        appendRule(white, {"02", "*", "*", "*", "*", "*", "*"}, {false, true, false, false},
                   QStringLiteral("two"));
        appendRule(white, {"03", "*", "*", "*", "*", "*", "*"}, {false, false, true, false},
                   QStringLiteral("three"));
        // The modified check after the move is about the move itself, not about the three rules
        // appended above, which count as changes too.
        window->setCurrentFile(QString());

        selectRow(*window, "tableViewWhiteList", 1);
        click(*window, "pushButtonUpWl");
        // The order goes from 01, 02, 03 to 02, 01, 03. The flag and the description travel with
        // the rule, and the selection follows it to row 0, so a second click would act on the same
        // rule.
        QCOMPARE(text(white, 0, 0), QStringLiteral("02"));
        QCOMPARE(checkState(white, 0, 8), Qt::Checked);
        QCOMPARE(text(white, 0, 11), QStringLiteral("two"));
        QCOMPARE(text(white, 1, 0), QStringLiteral("01"));
        QCOMPARE(selectedRow(*window, "tableViewWhiteList"), 0);
        QVERIFY(!child<QPushButton>(*window, "pushButtonUpWl")->isEnabled());
        QVERIFY(child<QPushButton>(*window, "pushButtonDownWl")->isEnabled());
        QVERIFY(window->isWindowModified());

        // The top rule does not go further up.
        child<RuleListPanel>(*window, "whiteListPanel")->moveUp();
        QCOMPARE(text(white, 0, 0), QStringLiteral("02"));

        // Row 1 now holds 01. Moving it down turns 02, 01, 03 into 02, 03, 01.
        selectRow(*window, "tableViewWhiteList", 1);
        click(*window, "pushButtonDownWl");
        QCOMPARE(text(white, 2, 0), QStringLiteral("01"));
        QCOMPARE(text(white, 1, 0), QStringLiteral("03"));
        QCOMPARE(selectedRow(*window, "tableViewWhiteList"), 2);
        QVERIFY(child<QPushButton>(*window, "pushButtonUpWl")->isEnabled());
        QVERIFY(!child<QPushButton>(*window, "pushButtonDownWl")->isEnabled());
        // Called on the panel directly because the disabled button would swallow a click; the
        // method itself has to stop at the last row.
        child<RuleListPanel>(*window, "whiteListPanel")->moveDown();
        QCOMPARE(text(white, 2, 0), QStringLiteral("01"));
    }

    void deleteRemovesAtOnce()
    {
        auto window = makeWindow();
        QVERIFY(window);
        fillPolicy(*window);
        appendRule(modelOf(*window, "tableViewBlackList"), {"09", "*", "*", "*", "*", "*", "*"}, {},
                   QString());
        window->setCurrentFile(QString());
        selectRow(*window, "tableViewBlackList", 0);
        // No driver is armed here, so a confirmation box would block this click. The rule has to
        // go without a question.
        click(*window, "pushButtonDeleteBl");
        RuleTableModel* black = modelOf(*window, "tableViewBlackList");
        QCOMPARE(black->rowCount(), 1);
        QCOMPARE(text(black, 0, 0), QStringLiteral("09"));
        QVERIFY(window->isWindowModified());
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->rowCount(), 1);
    }

    void channelCountSwitchKeepsFirstFlags()
    {
        auto window = makeWindow();
        QVERIFY(window);
        auto* selector = child<QComboBox>(*window, "comboBoxChannelCount");
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        // Index 1 is eight channels and index 0 is four. With eight, the table has 7 + 8 + 1 = 16
        // columns; the flags set below are channel 2 in column 8 and channel 8 in column 14.
        selector->setCurrentIndex(1);
        appendRule(white, {"03", "*", "*", "*", "*", "*", "*"},
                   {false, true, false, false, false, false, false, true}, QStringLiteral("d"));
        QCOMPARE(white->columnCount(), 16);
        // The channel count also reaches the white table with the suffix _2, while the black list
        // keeps its 8 columns.
        QCOMPARE(modelOf(*window, "tableViewWhiteList_2")->columnCount(), 16);
        QCOMPARE(modelOf(*window, "tableViewBlackList")->columnCount(), 8);

        selector->setCurrentIndex(0);
        QCOMPARE(white->columnCount(), 12);
        QCOMPARE(modelOf(*window, "tableViewWhiteList_2")->columnCount(), 12);
        QCOMPARE(checkState(white, 0, 8), Qt::Checked);
        // The description stays last, so it moves from column 15 to column 11 and back again.
        QCOMPARE(text(white, 0, 11), QStringLiteral("d"));

        selector->setCurrentIndex(1);
        QCOMPARE(white->columnCount(), 16);
        // Channel 8 was set before the switch to four channels. Its flag is dropped there and
        // comes back unchecked, while channel 2 survived.
        QCOMPARE(checkState(white, 0, 14), Qt::Unchecked);
        QCOMPARE(white->headerData(14, Qt::Horizontal).toString(), QStringLiteral("Map\nch8"));
        QCOMPARE(text(white, 0, 15), QStringLiteral("d"));
    }

    // Cancel keeps everything, Discard empties the lists without a file, and Save writes the file
    // and then empties them. The button is stored as an int and cast back when the question is
    // armed.
    void unsavedChangesQuestion_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("listsEmptied");
        QTest::addColumn<bool>("savedFirst");
        QTest::newRow("new-cancel") << "new" << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("new-discard") << "new" << int(QMessageBox::Discard) << true << false;
        QTest::newRow("new-save") << "new" << int(QMessageBox::Save) << true << true;
        QTest::newRow("open-cancel") << "open" << int(QMessageBox::Cancel) << false << false;
        QTest::newRow("open-discard") << "open" << int(QMessageBox::Discard) << true << false;
        QTest::newRow("open-save") << "open" << int(QMessageBox::Save) << true << true;
    }
    void unsavedChangesQuestion()
    {
        QFETCH(QString, command);
        QFETCH(int, answer);
        QFETCH(bool, listsEmptied);
        QFETCH(bool, savedFirst);

        // An empty 8-channel policy file to open.
        const QString emptyPolicy = path(QStringLiteral("empty8.xrl"));
        {
            // The inner scope closes the file, so its content is on disk before the window opens
            // it.
            QFile file(emptyPolicy);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"blacklist": [], "channelCount": 8, "whitelist": []})");
        }
        const QString savedPath = path(QStringLiteral("saved-%1.xrl").arg(QTest::currentDataTag()));
        // Makes the later check for the file depend on this run alone.
        QFile::remove(savedPath);
        m_saveAnswer = savedPath;
        m_openAnswer = emptyPolicy;

        auto window = makeWindow();
        QVERIFY(window);
        // Eight channels are chosen before New or Open, which matters for the channel count
        // checked at the end.
        child<QComboBox>(*window, "comboBoxChannelCount")->setCurrentIndex(1);
        fillPolicy(*window);
        QVERIFY(window->isWindowModified());
        const QStringList whiteBefore = cells(modelOf(*window, "tableViewWhiteList"));

        auto question = answerBox(QMessageBox::StandardButton(answer));
        if (command == QLatin1String("new"))
            child<QAction>(*window, "actionNew")->trigger();
        else
            child<QAction>(*window, "actionOpen")->trigger();
        QCOMPARE(*question, QStringLiteral("XRL Configuration Tool|The policy has been modified.\n"
                                           "Do you want to save your changes? "));

        QCOMPARE(QFile::exists(savedPath), savedFirst);
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        RuleTableModel* black = modelOf(*window, "tableViewBlackList");
        if (listsEmptied) {
            QCOMPARE(white->rowCount(), 0);
            QCOMPARE(black->rowCount(), 0);
            QVERIFY(!window->isWindowModified());
            const QString name = command == QLatin1String("open") ? QStringLiteral("empty8.xrl")
                                                                  : QStringLiteral("untitled.txt");
            QCOMPARE(shownTitle(*window), titleFor(name, false));
            // Holds for both commands for different reasons: Open reads 8 from the file, and New
            // keeps the 8 selected earlier instead of going back to the initial 4.
            QCOMPARE(child<QComboBox>(*window, "comboBoxChannelCount")->currentText(), QStringLiteral("8"));
            QCOMPARE(white->columnCount(), 16);
        } else {
            QCOMPARE(cells(white), whiteBefore);
            QCOMPARE(black->rowCount(), 1);
            QVERIFY(window->isWindowModified());
            QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("untitled.txt"), true));
            // Cancel stops the command before any file dialog, for Open as well.
            QVERIFY(m_chooserCalls.isEmpty());
        }
        if (savedFirst) {
            // In the open-save row the chooser is asked twice, first for the save and then for the
            // open, so the first entry is the one to check. The part before the first bar is the
            // caption.
            QCOMPARE(m_chooserCalls.first().section(QLatin1Char('|'), 0, 0), QStringLiteral("Save File"));
            // The saved file holds the policy as it was before New or Open.
            QFile saved(savedPath);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            // This VID comes only from the white rule of fillPolicy, so finding it shows that the
            // save ran before the lists were emptied.
            QVERIFY(saved.readAll().contains("\"046D\""));
        }
    }

    void cancelledSaveAsKeepsPolicyModified()
    {
        auto window = makeWindow();
        QVERIFY(window);
        fillPolicy(*window);
        // m_saveAnswer is still empty from init, so the chooser that follows the Save button
        // reports a cancelled dialog. New must then be dropped, or the rules would be lost.
        auto question = answerBox(QMessageBox::Save);
        child<QAction>(*window, "actionNew")->trigger(); // Save asks for a name; the user cancels
        QVERIFY(!question->isEmpty());
        QCOMPARE(m_chooserCalls.size(), 1);
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->rowCount(), 1);
        QVERIFY(window->isWindowModified());
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("untitled.txt"), true));
    }

    void closeWithUnsavedChanges()
    {
        auto window = makeWindow();
        QVERIFY(window);
        fillPolicy(*window);

        auto question = answerBox(QMessageBox::Cancel);
        // Exit asks the same question as closing the window, and Cancel has to keep the window
        // open with its rules.
        child<QAction>(*window, "actionExit")->trigger();
        QVERIFY(!question->isEmpty());
        QVERIFY(window->isVisible());
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->rowCount(), 1);
        QVERIFY(window->isWindowModified());

        // The first driver was used up by the first box, so the second close needs its own.
        auto discard = answerBox(QMessageBox::Discard);
        QVERIFY(window->close());
        QVERIFY(!discard->isEmpty());
        QVERIFY(!window->isVisible());
    }

    void portSelectorFollowsThePorts()
    {
        const QDir ports(QString::fromLocal8Bit(qgetenv("XRL_PORTS_DIR")));
        // Set before the window exists, so that COM5 is the stored port when the selector is first
        // filled. COM5 is not there yet.
        CQTConfigMgr::setDeviceCom(5);
        auto window = makeWindow();
        QVERIFY(window);
        auto* selector = child<QComboBox>(*window, "comboBoxPort");
        auto* process = child<QPushButton>(*window, "pushButtonProcess");
        // Gives text and style sheet of the first status bar label that has text; the light shows
        // a picture and is skipped.
        const auto statusText = [&]() {
            for (QLabel* label : child<QStatusBar>(*window, "statusBar")->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    return label->text() + QLatin1Char('|') + label->styleSheet();
            return QString();
        };
        QCOMPARE(selector->count(), 0);

        // Any character device stands in for a serial line here.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), ports.filePath(QStringLiteral("COM3"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), ports.filePath(QStringLiteral("COM5"))));
        // The window picks up new ports by itself after some delay, so the count is polled for up
        // to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 2, 10000);
        QCOMPARE(selector->itemText(0), QStringLiteral("COM3 ()"));
        QCOMPARE(selector->itemData(1).toUInt(), 5u);
        // COM5 is entry 1 and matches the stored port, so it gets selected without any user
        // action.
        QCOMPARE(selector->currentIndex(), 1);
        QCOMPARE(statusText(), QStringLiteral("Device connected|QLabel{ color : green; }"));
        QVERIFY(process->isEnabled());

        QVERIFY(QFile::remove(ports.filePath(QStringLiteral("COM5"))));
        QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 1, 10000);
        // COM3 is still there but is not taken in place of the stored port: the selector shows no
        // choice and Process goes off.
        QCOMPARE(selector->currentIndex(), -1);
        QCOMPARE(statusText(), QStringLiteral("Device DISCONNECTED|QLabel{ color : red; }"));
        QVERIFY(!process->isEnabled());

        // The user picks COM3: stored at once and taken as connected.
        selector->setCurrentIndex(0);
        // setCurrentIndex does not send activated, which Qt keeps for a choice made by the user,
        // so the test emits it itself.
        emit selector->activated(0);
        QCOMPARE(CQTConfigMgr::deviceCom(), 3);
        QCOMPARE(statusText(), QStringLiteral("Device connected|QLabel{ color : green; }"));
        QVERIFY(process->isEnabled());
        QCOMPARE(selector->count(), 1);

        QVERIFY(QFile::remove(ports.filePath(QStringLiteral("COM3"))));
        // Both links are gone now, which leaves the ports directory empty for cases such as
        // startState that expect no port.
        QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 0, 10000);
        // Choosing COM3 left 3 in the static configuration; this puts back the value set at the
        // start of the case.
        CQTConfigMgr::setDeviceCom(5);
    }

    void closeWithoutChangesAsksNothing()
    {
        auto window = makeWindow();
        QVERIFY(window);
        // Should a question come up after all, this driver answers Cancel, so close() would return
        // false instead of the test hanging.
        auto question = answerBox(QMessageBox::Cancel);
        QVERIFY(window->close());
        // Keeps the event loop running a little longer, so a box that opens late is caught as
        // well.
        QTest::qWait(50);
        QVERIFY(question->isEmpty());
    }
};

XRL_UI_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
