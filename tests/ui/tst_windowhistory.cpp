/*
 * Drives the main window by its buttons, menus, keys and combo boxes and compares the policy,
 * title, undo steps, log and files with what was noted before. A test usually takes a shown window
 * from makeWindow(), lets startPolicy() fill and save it, makes an edit and looks at the
 * document's history. A modal dialog blocks the call that opens it, so its answer has to be set up
 * with whenModal() or fillEditor() before the click. The rule editor is also tested alone, and the
 * built program is run as a process for its help and version output.
 */
#include "uitestsupport.h"
#include "ui/commandline.h"
#include "ui/rulelistpanel.h"
#include "policy/policydocument.h"
#include "ui/wlruleeditdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTimer>

using namespace uitest;

// Opens of a file: URL, as the desktop would be asked to.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    // Must be a slot taking a QUrl, because QDesktopServices calls the handler by its method name
    // through the meta-object.
    void open(const QUrl& url) { urls << url; }
};

// What the window lets a user take back and what the keyboard reaches: undo and
// redo of every edit, the modified mark, Save As's suffix, the port that goes
// away, menus, shortcuts and the tab order.
class TestWindowHistory : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and is shared by its tests; startPolicy() writes start.xrl
    // in it anew each time.
    QTemporaryDir m_dir;
    QString m_saveAnswer;

    // Returns null when the window does not appear in time. QVERIFY can't be used here, since it
    // returns without a value, so each caller checks the pointer itself.
    std::unique_ptr<XRLConfigTool> makeWindow()
    {
        auto window = std::make_unique<XRLConfigTool>();
        // Stands in for the file dialog, so a save or open in a test does not wait for a user. A
        // test that wants the real dialog sets an empty chooser instead.
        window->setFileChooser([this](QWidget*, bool, const QString&, const QString&, const QString&) {
            return m_saveAnswer;
        });
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }
    template <class T> static T* child(QWidget& window, const char* name)
    {
        // Null when no child has both this name and this type, so a renamed or retyped widget
        // shows up as a null pointer.
        return window.findChild<T*>(QLatin1String(name));
    }
    static void selectRow(XRLConfigTool& window, const char* view, int row)
    {
        // Goes through the view and not the model, so the selection changes as it would for a user
        // and the buttons that depend on it react.
        child<QTableView>(window, view)->selectRow(row);
    }
    static RuleListPanel* panel(XRLConfigTool& window, const char* name)
    {
        return window.findChild<RuleListPanel*>(QLatin1String(name));
    }
    // Fills the next rule editor: the vendor ID, channel 2, OK.
    static std::shared_ptr<bool> fillEditor(const QString& vid)
    {
        // Has to be set up before the click that opens the editor, as that click returns only once
        // the editor is closed. The vendor ID is captured by value because the function has
        // returned by the time the dialog is filled. The caller checks the flag to know that an
        // editor really came up.
        return whenModal([vid](QWidget* modal) {
            modal->findChild<QLineEdit*>(QStringLiteral("lineEditVid"))->setText(vid);
            // The channel box is optional: an editor without one is filled with the vendor ID
            // alone.
            if (auto* box = modal->findChild<QCheckBox*>(QStringLiteral("checkBoxCh2")))
                box->setChecked(true);
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
    }
    void startPolicy(XRLConfigTool& window)
    {
        // The count is set before the rules go in, so that the eight channel flags given below fit
        // the policy.
        child<QComboBox>(window, "comboBoxChannelCount")->setCurrentText(QStringLiteral("8"));
        // Channels 1 and 6 are on. Channel 6 lies beyond the first four, so a switch to 4 channels
        // has something to drop.
        appendRule(modelOf(window, "tableViewWhiteList"), {"03", "*", "*", "046d", "*", "*", "*"},
                   {true, false, false, false, false, true, false, false}, QStringLiteral("keyboard"));
        // Vendor 0781 with channel 2 alone is just what fillEditor() enters for "0781", which lets
        // a test confirm the editor without changing this rule.
        appendRule(modelOf(window, "tableViewWhiteList"), {"08", "*", "*", "0781", "*", "*", "*"},
                   {false, true, false, false, false, false, false, false}, QStringLiteral("stick"));
        appendRule(modelOf(window, "tableViewBlackList"), {"e0", "*", "*", "*", "*", "*", "*"}, {},
                   QStringLiteral("radio"));
        // Saving makes this the clean state: an undo that comes back to it must clear the modified
        // mark. The edits made so far stay in the history, so tests count steps from here and not
        // from zero.
        QVERIFY(window.savePolicy(m_dir.filePath(QStringLiteral("start.xrl"))));
        QVERIFY(!window.isWindowModified());
    }
    static bool asksBeforeClosing(XRLConfigTool& window)
    {
        // Shared between this function and the callback, so the text stays valid whenever the
        // callback runs.
        auto asked = std::make_shared<QString>();
        whenModal([asked](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                *asked = box->text();
                // Cancel keeps the window open, so the test can go on using it after the question.
                box->button(QMessageBox::Cancel)->click();
            }
        });
        const bool closed = window.close();
        // If no question came up, the prepared answer is still waiting and would otherwise act on
        // the next dialog, perhaps one of another test.
        cancelPendingModalDrivers();
        // Both are needed: a window that stays open without asking fails, and so does one that
        // asks and closes anyway.
        return !closed && asked->contains(QStringLiteral("modified"));
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void cleanup()
    {
        cancelPendingModalDrivers();
        m_saveAnswer.clear();
    }

    void undoAndRedoEveryEdit_data()
    {
        QTest::addColumn<QString>("edit");
        // The step's name as the menu shows it after "&Undo " or "&Redo ". A move has one name,
        // whether it goes up or down and in either list.
        QTest::addColumn<QString>("step");
        QTest::newRow("add white rule") << "add" << "Add rule";
        QTest::newRow("edit white rule") << "edit" << "Edit rule";
        QTest::newRow("delete white rule") << "delete" << "Delete rule";
        QTest::newRow("move white rule down") << "down" << "Move rule";
        QTest::newRow("move black rule up") << "up-black" << "Move rule";
        QTest::newRow("switch 8 to 4 channels") << "switch" << "Switch to 4 channels";
    }

    void undoAndRedoEveryEdit()
    {
        QFETCH(QString, edit);
        QFETCH(QString, step);
        auto window = makeWindow();
        QVERIFY(window);
        startPolicy(*window);
        // A second black-list rule is needed for the "up-black" row, as a single rule has nothing
        // to move above.
        appendRule(modelOf(*window, "tableViewBlackList"), {"e1", "*", "*", "*", "*", "*", "*"}, {},
                   QStringLiteral("second"));
        QVERIFY(window->savePolicy(m_dir.filePath(QStringLiteral("start.xrl"))));
        // Taken right after the save, so that "equal to saved" and "not modified" mean the same
        // state further down.
        const policy::Policy saved = window->editedPolicy();
        QAction* undo = child<QAction>(*window, "actionUndo");
        QAction* redo = child<QAction>(*window, "actionRedo");
        QVERIFY(undo && redo);
        // Filling the window has already added steps, so only the difference from here on counts.
        const int steps = window->document()->stepCount();

        if (edit == QLatin1String("add")) {
            auto done = fillEditor(QStringLiteral("1234"));
            child<QPushButton>(*window, "pushButtonAddWl")->click();
            QVERIFY(*done);
        } else if (edit == QLatin1String("edit")) {
            selectRow(*window, "tableViewWhiteList", 1);
            auto done = fillEditor(QStringLiteral("4321"));
            child<QPushButton>(*window, "pushButtonEditWl")->click();
            QVERIFY(*done);
        } else if (edit == QLatin1String("delete")) {
            selectRow(*window, "tableViewWhiteList", 0);
            child<QPushButton>(*window, "pushButtonDeleteWl")->click();
        } else if (edit == QLatin1String("down")) {
            selectRow(*window, "tableViewWhiteList", 0);
            child<QPushButton>(*window, "pushButtonDownWl")->click();
        } else if (edit == QLatin1String("up-black")) {
            selectRow(*window, "tableViewBlackList", 1);
            child<QPushButton>(*window, "pushButtonUpBl")->click();
        } else {
            child<QComboBox>(*window, "comboBoxChannelCount")->setCurrentText(QStringLiteral("4"));
        }
        const policy::Policy changed = window->editedPolicy();
        QVERIFY(!(changed == saved));
        QVERIFY(window->isWindowModified());
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("start.xrl"), true));
        QVERIFY(undo->isEnabled());
        QCOMPARE(undo->text(), QStringLiteral("&Undo ") + step);
        // A switch to 4 channels changes the channel count and the rules with it, and the tables
        // may report several changes. The user must still get all of it back with one undo.
        QCOMPARE(window->document()->stepCount(), steps + 1); // one step, whatever the tables reported

        // Ctrl+Z: back to the saved policy, and to an unmodified title.
        window->activateWindow();
        // Shortcuts reach only the active window, and activation is up to the window system, so
        // the test waits for it before it sends keys.
        QTRY_VERIFY(window->isActiveWindow());
        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(window->editedPolicy(), saved);
        // The combo box has to follow the undo as well; left at 4 it would contradict the restored
        // eight-channel policy.
        QCOMPARE(child<QComboBox>(*window, "comboBoxChannelCount")->currentText(), QStringLiteral("8"));
        QVERIFY(!window->isWindowModified());
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("start.xrl"), false));
        QVERIFY(redo->isEnabled());
        QCOMPARE(redo->text(), QStringLiteral("&Redo ") + step);

        // Ctrl+Shift+Z: the edit again.
        QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window->editedPolicy(), changed);
        QVERIFY(window->isWindowModified());
        QVERIFY(!redo->isEnabled());
        // With nothing left to redo the step's name goes too, leaving the bare menu text.
        QCOMPARE(redo->text(), QStringLiteral("&Redo"));
        // Undo and redo are no edits of their own.
        QCOMPARE(window->document()->stepCount(), steps + 1);
        // Leaves the document with no unsaved change and its path as it was when the window goes
        // away.
        window->document()->markSaved(window->document()->filePath());
    }

    // Every rule of the shipped example, opened in the rule editor and taken
    // with OK unchanged, stays as it was: nothing cut, no edit.
    void editAndOkCutsNothing_data()
    {
        QTest::addColumn<QString>("view");
        QTest::addColumn<QString>("editButton");
        QTest::addColumn<int>("row");
        policy::Policy office;
        QString reason;
        // The file is read while the rows are built, since the number of rows depends on it. If it
        // can't be read, the reason is reported and no rows are added.
        QVERIFY2(policy::readFile(QStringLiteral(XRL_SOURCE_DIR "/examples/office.xrl"), office, reason),
                 qPrintable(reason));
        // One row for each rule, named with its place from 1 and the length of its description, so
        // a failure tells at once whether a long text was cut. The row handed to the test counts
        // from 0.
        for (int r = 0; r < office.whiteList.size(); ++r)
            QTest::addRow("white-list rule %d (%d characters)", r + 1,
                          int(office.whiteList.at(r).description.size()))
                << "tableViewWhiteList"
                << "pushButtonEditWl" << r;
        for (int r = 0; r < office.blackList.size(); ++r)
            QTest::addRow("black-list rule %d (%d characters)", r + 1,
                          int(office.blackList.at(r).description.size()))
                << "tableViewBlackList"
                << "pushButtonEditBl" << r;
    }

    void editAndOkCutsNothing()
    {
        QFETCH(QString, view);
        QFETCH(QString, editButton);
        QFETCH(int, row);
        auto window = makeWindow();
        QVERIFY(window);
        QVERIFY(window->loadPolicy(QStringLiteral(XRL_SOURCE_DIR "/examples/office.xrl")));
        const policy::Policy opened = window->editedPolicy();
        // Read after loading, so only steps made by the editor would show as a difference.
        const int steps = window->document()->stepCount();
        selectRow(*window, qPrintable(view), row);
        auto done = whenModal([](QWidget* modal) {
            modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        child<QPushButton>(*window, qPrintable(editButton))->click();
        QVERIFY(*done);
        // Three separate promises: the rule is the same in every field, no undo step was added and
        // the window does not claim to be modified. A step that changes nothing would pass the
        // first check and fail the second.
        QCOMPARE(window->editedPolicy(), opened);
        QCOMPARE(window->document()->stepCount(), steps);
        QVERIFY(!window->isWindowModified());
    }

    // Edit, Delete, Up and Down follow the selection after every undo and
    // redo, also when the step empties the list or drops the selected row.
    void buttonsFollowTheSelectionThroughUndoAndRedo_data()
    {
        QTest::addColumn<int>("rulesBefore"); // in the white list before the edit
        QTest::addColumn<QString>("edit");
        QTest::newRow("undo of the only rule's add empties the list") << 0 << "add";
        // The new rule stands in row 1 and is selected, so the undo takes away the very row the
        // buttons refer to.
        QTest::newRow("undo of a second rule's add drops the selected row") << 1 << "add";
        QTest::newRow("undo and redo of a delete") << 2 << "delete";
        QTest::newRow("undo and redo of a move") << 2 << "down";
    }

    void buttonsFollowTheSelectionThroughUndoAndRedo()
    {
        QFETCH(int, rulesBefore);
        QFETCH(QString, edit);
        auto window = makeWindow();
        QVERIFY(window);
        RuleTableModel* model = modelOf(*window, "tableViewWhiteList");
        // The rules differ in their vendor IDs, "0001", "0002" and so on, padded to four digits by
        // arg().
        for (int r = 0; r < rulesBefore; ++r)
            appendRule(
                model,
                {"03", "*", "*", QStringLiteral("%1").arg(r + 1, 4, 10, QLatin1Char('0')), "*", "*", "*"},
                {true, false, false, false}, QStringLiteral("rule %1").arg(r + 1));
        auto* view = child<QTableView>(*window, "tableViewWhiteList");
        const QList<QPushButton*> buttons{child<QPushButton>(*window, "pushButtonEditWl"),
                                          child<QPushButton>(*window, "pushButtonDeleteWl")};
        // Compares the buttons with the selection the view has at that moment, not with a fixed
        // expectation, because a step may keep, move or drop the selection. A selected row past
        // the end of the model counts as none. hasSelection() is asked first, as first() needs a
        // list that is not empty.
        const auto follow = [&](const char* when) {
            const bool selected = view->selectionModel()->hasSelection() &&
                                  view->selectionModel()->selectedIndexes().first().row() < model->rowCount();
            for (QPushButton* button : buttons)
                QVERIFY2(
                    button->isEnabled() == selected,
                    qPrintable(QStringLiteral("%1 after %2").arg(button->objectName(), QLatin1String(when))));
        };

        if (edit == QLatin1String("add")) {
            auto done = fillEditor(QStringLiteral("1234"));
            child<QPushButton>(*window, "pushButtonAddWl")->click();
            QVERIFY(*done);
            // Rows count from 0, so the number of rules before the add is the row of the new one:
            // with 1 rule before, the new one is in row 1.
            selectRow(*window, "tableViewWhiteList", rulesBefore); // the new rule
        } else if (edit == QLatin1String("delete")) {
            selectRow(*window, "tableViewWhiteList", 1);
            child<QPushButton>(*window, "pushButtonDeleteWl")->click();
            // The deletion may leave no row selected, so the remaining rule is selected to start
            // the undo from a known state.
            selectRow(*window, "tableViewWhiteList", 0);
        } else {
            selectRow(*window, "tableViewWhiteList", 0);
            child<QPushButton>(*window, "pushButtonDownWl")->click();
        }
        // The buttons must be on to begin with, otherwise finding them off later would say nothing
        // about the undo.
        for (QPushButton* button : buttons)
            QVERIFY(button->isEnabled());

        QAction* undo = child<QAction>(*window, "actionUndo");
        QAction* redo = child<QAction>(*window, "actionRedo");
        undo->trigger();
        follow("undo");
        // Spelled out for the empty list, where nothing can be selected: follow() alone compares
        // the buttons with the view and would not notice if both were wrong in the same way.
        if (edit == QLatin1String("add") && rulesBefore == 0) {
            QCOMPARE(model->rowCount(), 0);
            for (QPushButton* button : buttons)
                QVERIFY(!button->isEnabled());
        }
        redo->trigger();
        follow("redo");
        // Selected again in case the redo dropped the selection, so that the second undo also
        // starts with the buttons on.
        selectRow(*window, "tableViewWhiteList", 0);
        for (QPushButton* button : buttons)
            QVERIFY(button->isEnabled());
        undo->trigger();
        follow("a second undo");
        window->document()->markSaved(window->document()->filePath());
    }

    // OK in the rule editor without a change is no edit: nothing to undo, nothing to save.
    void unchangedEditIsNoEdit()
    {
        auto window = makeWindow();
        QVERIFY(window);
        startPolicy(*window);
        const int steps = window->document()->stepCount();
        selectRow(*window, "tableViewWhiteList", 1);
        // The editor's fields are really written to, with the values the rule has. The editor's
        // result must therefore be compared with the rule, not judged by whether someone typed.
        auto done = fillEditor(QStringLiteral("0781")); // what the rule holds already
        child<QPushButton>(*window, "pushButtonEditWl")->click();
        QVERIFY(*done);
        QCOMPARE(window->document()->stepCount(), steps);
        QVERIFY(!window->isWindowModified());
        // No answer is prepared for a question here, so the window has to close without asking.
        QVERIFY(window->close());
    }

    void switchTo4ChannelsMarksModifiedAndQuitAsks()
    {
        auto window = makeWindow();
        QVERIFY(window);
        startPolicy(*window);
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        // Channels are stored from 0, so index 5 is channel 6. value() gives false for an index
        // out of range, so the check would fail and not crash on a shorter list.
        QCOMPARE(white->rule(0).channels.value(5), true);

        child<QComboBox>(*window, "comboBoxChannelCount")->setCurrentText(QStringLiteral("4"));
        QCOMPARE(white->rule(0).channels.size(), 4); // channel 6 dropped
        QVERIFY(window->isWindowModified());
        QCOMPARE(shownTitle(*window), titleFor(QStringLiteral("start.xrl"), true));
        // The question is answered with Cancel, so the window is still open for the undo that
        // follows.
        QVERIFY(asksBeforeClosing(*window));

        // Undone, channel 6 is mapped again and nothing is left to save.
        window->document()->undo();
        QCOMPARE(white->rule(0).channels.value(5), true);
        QVERIFY(!window->isWindowModified());
        QVERIFY(window->close());
    }

    void openAndNewStartANewHistory()
    {
        auto window = makeWindow();
        QVERIFY(window);
        startPolicy(*window);
        selectRow(*window, "tableViewWhiteList", 0);
        child<QPushButton>(*window, "pushButtonDeleteWl")->click();
        QVERIFY(window->document()->canUndo());
        // Loads over an unsaved deletion. The history must be emptied with it, or an undo would
        // apply a step of the old policy to the newly opened one.
        QVERIFY(window->loadPolicy(m_dir.filePath(QStringLiteral("start.xrl"))));
        QVERIFY(!window->document()->canUndo());
        QVERIFY(!window->isWindowModified());
        // Both rules are back because the deletion was never written to start.xrl.
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->rowCount(), 2);

        selectRow(*window, "tableViewWhiteList", 0);
        child<QPushButton>(*window, "pushButtonDeleteWl")->click();
        window->document()->markSaved(window->document()->filePath()); // as if saved, so that New asks nothing
        window->handleNew();
        // New has to empty the history even though the last deletion was marked as saved; being
        // saved does not by itself remove a step.
        QVERIFY(!window->document()->canUndo());
        QCOMPARE(modelOf(*window, "tableViewWhiteList")->rowCount(), 0);
        QVERIFY(!window->isWindowModified());
    }

    // Save As in the real file dialog: the dialog adds ".xrl" to a name typed without a
    // suffix before it asks about replacing a file, so a file is replaced only when the
    // user said Yes about that very file.
    void saveAsAddsTheSuffix_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("existing"); // a file there before, empty for none
        QTest::addColumn<bool>("replace");     // the answer to "already exists"
        // Tells whether a question is expected at all; "replace" matters only in the rows where
        // this is true.
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("written"); // empty: nothing written
        QTest::newRow("no suffix") << "lab"
                                   << "" << false << false << "lab.xrl";
        QTest::newRow("new name asks nothing") << "new"
                                               << "" << false << false << "new.xrl";
        QTest::newRow("xrl suffix") << "lab2.xrl"
                                    << "" << false << false << "lab2.xrl";
        // A suffix the user typed is respected, even if it is not the usual one.
        QTest::newRow("other suffix kept") << "lab3.json"
                                           << "" << false << false << "lab3.json";
        // The dot belongs to the folder's name. A search for a dot in the whole path would take
        // ".policies/lab4" for a suffix and add none.
        QTest::newRow("dot in the folder only") << "my.policies/lab4"
                                                << "" << false << false << "my.policies/lab4.xrl";
        // The clash exists only once the suffix is added: "lab" is free but "lab.xrl" is not. The
        // question must therefore come after the suffix.
        QTest::newRow("no suffix over lab.xrl, No keeps it") << "lab"
                                                             << "lab.xrl" << false << true << "";
        QTest::newRow("no suffix over lab.xrl, Yes replaces") << "lab"
                                                              << "lab.xrl" << true << true << "lab.xrl";
        QTest::newRow("with suffix over lab.xrl, No keeps it") << "lab.xrl"
                                                               << "lab.xrl" << false << true << "";
        QTest::newRow("with suffix over lab.xrl, Yes replaces") << "lab.xrl"
                                                                << "lab.xrl" << true << true << "lab.xrl";
        QTest::newRow("dot in the folder over lab5.xrl, No keeps it")
            << "my.policies/lab5"
            << "my.policies/lab5.xrl" << false << true << "";
    }

    void saveAsAddsTheSuffix()
    {
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(bool, replace);
        QFETCH(bool, asked);
        QFETCH(QString, written);
        // A folder of its own for each row, so a file written by one row can't bring up the
        // question in another.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("my.policies")));
        // Has no rules, while the policy saved below has one, so the file's content shows which of
        // the two is on disk.
        const QByteArray oldContent("{\"channelCount\": 4, \"whitelist\": [], \"blacklist\": []}\n");
        if (!existing.isEmpty()) {
            QFile file(dir.filePath(existing));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(oldContent), qint64(oldContent.size()));
        }
        auto window = makeWindow();
        QVERIFY(window);
        window->setFileChooser({}); // the real dialog
        appendRule(modelOf(*window, "tableViewBlackList"), {"08", "*", "*", "*", "*", "*", "*"}, {},
                   QString());

        QString filter;
        QString question;
        bool wasAsked = false;
        // Capturing by reference works because handleSaveAs() returns only after the dialog is
        // done, while these variables still exist.
        auto shown = whenModal([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) {
                // Some other dialog is closed at once, so that the test fails on the empty filter
                // below and does not hang.
                modal->close();
                return;
            }
            filter = dialog->nameFilters().value(0);
            // The dialog's question comes up inside its own accept: answer it from here.
            auto* answerer = new QTimer(dialog);
            // A click on Save does not return while the question is open, so nothing after the
            // click could answer it. The timer keeps firing in the question's own event loop and
            // looks for it every 10 ms. It belongs to the file dialog and is deleted with it.
            answerer->setInterval(10);
            connect(answerer, &QTimer::timeout, dialog, [&, dialog, answerer]() {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                // Stopped before the click, so that the question is answered once and no later
                // tick acts on a box that is closing.
                answerer->stop();
                wasAsked = true;
                question = box->text();
                box->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
                // After No the file dialog stays open for another name, so it has to be cancelled
                // as well. The call is queued so that the question can finish first; the dialog is
                // then no longer inside its own accept.
                if (!replace)
                    QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
            });
            answerer->start();
            // Sets the folder that the typed name is relative to: "my.policies/lab4" then means a
            // file below the row's own folder.
            dialog->setDirectory(dir.path());
            // This field and the button box below are found by the object names in Qt's own file
            // dialog, so the test relies on that dialog and not a native one.
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))
                ->button(QDialogButtonBox::Save)
                ->click();
        });
        const bool saved = window->handleSaveAs();
        QVERIFY(*shown);
        QCOMPARE(filter, QStringLiteral("XRL policy (*.xrl)"));
        QCOMPARE(wasAsked, asked);
        // The question has to name the file that would be lost: for a typed "lab" it must say
        // "lab.xrl already exists."
        if (asked)
            QVERIFY2(
                question.startsWith(QStringLiteral("%1 already exists.").arg(QFileInfo(existing).fileName())),
                qPrintable(question));
        QCOMPARE(saved, !written.isEmpty());
        if (!existing.isEmpty() && written.isEmpty()) {
            QFile file(dir.filePath(existing));
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), oldContent); // the old policy, byte for byte
            // A refused save must not give the document a path or clear the mark, or the user
            // would believe the policy was stored.
            QVERIFY(window->document()->filePath().isEmpty());
            QVERIFY(window->isWindowModified());
        }
        if (written.isEmpty())
            return;
        QVERIFY2(QFileInfo(dir.filePath(written)).isFile(), qPrintable(window->document()->filePath()));
        // When a suffix was added, no second file may be left under the name as typed.
        if (typed != written)
            QVERIFY(!QFileInfo::exists(dir.filePath(typed)));
        QCOMPARE(QFileInfo(window->document()->filePath()).absoluteFilePath(),
                 QFileInfo(dir.filePath(written)).absoluteFilePath());
        QCOMPARE(shownTitle(*window), titleFor(QFileInfo(written).fileName(), false));
        policy::Policy read;
        QString reason;
        // Read back from disk, to show that the file holds the new policy with its one black-list
        // rule and not just that it exists.
        QVERIFY2(policy::readFile(dir.filePath(written), read, reason), qPrintable(reason));
        QCOMPARE(read.blackList.size(), 1);
    }

    void aPortThatGoesAwayIsNamed()
    {
        const QDir ports(QString::fromLocal8Bit(qgetenv("XRL_PORTS_DIR")));
        // Set before the window is made, so that the selector finds port 7 as the stored choice
        // when it appears.
        CQTConfigMgr::setDeviceCom(7);
        // A failing check leaves neither the stored port nor the links to later tests.
        auto restore = qScopeGuard([&ports] {
            CQTConfigMgr::setDeviceCom(5);
            QFile::remove(ports.filePath(QStringLiteral("COM6")));
            QFile::remove(ports.filePath(QStringLiteral("COM7")));
        });
        // Made after the guard, so it is destroyed before the guard runs: the links and the stored
        // port are put back when no window looks at them any more.
        auto window = makeWindow();
        QVERIFY(window);
        auto* selector = child<QComboBox>(*window, "comboBoxPort");
        // A link in this folder acts as a port, so ports can come and go without hardware. Its
        // target exists, so the link is not a dangling one.
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), ports.filePath(QStringLiteral("COM6"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), ports.filePath(QStringLiteral("COM7"))));
        // Nothing tells the window about the change; it has to notice by itself, hence the wait of
        // up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 2, 10000);
        // Two ports are present and the stored one must be chosen, not simply the first in the
        // list.
        QCOMPARE(selector->currentData().toUInt(), 7u);

        // Another port going away changes the list, not the choice: no line.
        QVERIFY(QFile::remove(ports.filePath(QStringLiteral("COM6"))));
        QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 1, 10000);
        // Must be checked before COM7 is removed, while any such line in the log could only be
        // about COM6.
        QVERIFY(!logText(*window).contains(QStringLiteral("no longer present")));

        const QString line = QStringLiteral("COM7 is no longer present: reconnect the device or choose another port");
        QVERIFY(QFile::remove(ports.filePath(QStringLiteral("COM7"))));
        QTRY_COMPARE_WITH_TIMEOUT(selector->count(), 0, 10000);
        QTRY_VERIFY(logText(*window).contains(line));
        // Said once for the loss of the port, not again each time the list is looked at.
        QCOMPARE(logText(*window).count(line), 1);
        QCOMPARE(selector->currentIndex(), -1);
    }

    void menusHaveMnemonicsAndHelp()
    {
        auto window = makeWindow();
        QVERIFY(window);
        QStringList titles;
        for (QAction* menu : child<QMenuBar>(*window, "menuBar")->actions())
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&Help"}));
        for (QAction* action : child<QMenu>(*window, "menuFile")->actions()) {
            // Separators and hidden entries can't be reached by a letter, so they need no
            // mnemonic.
            if (!action->isSeparator() && action->isVisible())
                QVERIFY2(action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
        }
        // Alt+F opens File.
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        auto* file = child<QMenu>(*window, "menuFile");
        QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
        QTRY_VERIFY(file->isVisible());
        // An open menu takes the keyboard, so it is closed before the test goes on.
        file->close();

        // About: the version, the licence, the Qt version.
        auto about = std::make_shared<QString>();
        // Prepared before the trigger, because About blocks until its box is accepted.
        whenModal([about](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                *about = box->text();
                box->accept();
            }
        });
        child<QAction>(*window, "actionAbout")->trigger();
        QVERIFY(about->contains(QStringLiteral("1.2.0.7")));
        QVERIFY(about->contains(QStringLiteral("Apache-2.0")));
        // Compared with the Qt library the test runs with, so the check needs no change when Qt is
        // updated.
        QVERIFY(about->contains(QString::fromLatin1(qVersion())));

        // User guide: the README, in a window of the tool's own (tst_recovery
        // checks its headings and pictures); nothing is handed to the desktop.
        UrlCatcher catcher;
        // Catches any file address handed to the desktop while the guide opens, so the test can
        // show there was none, and no outside program is started if there is one.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        child<QAction>(*window, "actionUserGuide")->trigger();
        // Taken off before the catcher goes out of scope, as the registration would otherwise
        // point to a deleted object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls.size(), 0);
        auto* guide = window->findChild<QWidget*>(QStringLiteral("userGuideWindow"));
        QVERIFY(guide);
        QTRY_VERIFY(guide->isVisible());
        // The guide is a child object of the main window yet must be a window of its own, not a
        // pane inside it.
        QVERIFY(guide->isWindow());
    }

    void processAndUploadHaveShortcuts()
    {
        auto window = makeWindow();
        QVERIFY(window);
        auto* process = child<QPushButton>(*window, "pushButtonProcess");
        auto* upload = child<QPushButton>(*window, "pushButtonUpload");
        QAction* processAction = child<QAction>(*window, "actionProcess");
        QAction* uploadAction = child<QAction>(*window, "actionUpload");
        QVERIFY(processAction && uploadAction);
        QVERIFY(!processAction->shortcut().isEmpty());
        QVERIFY(!uploadAction->shortcut().isEmpty());
        // The tooltip is searched for the shortcut in the form the platform shows, taken from the
        // action itself, so a changed key needs no change here.
        QVERIFY2(process->toolTip().contains(processAction->shortcut().toString(QKeySequence::NativeText)),
                 qPrintable(process->toolTip()));
        QVERIFY2(upload->toolTip().contains(uploadAction->shortcut().toString(QKeySequence::NativeText)),
                 qPrintable(upload->toolTip()));

        // The key works from the other tab and brings Upload's tab forward
        // (the emulated device of -nodevice answers).
        auto* tabs = child<QTabWidget>(*window, "tabWidget");
        QCOMPARE(tabs->currentIndex(), 0);
        // Starts listening before the key is sent, so a signal emitted at once is still counted.
        QSignalSpy finished(window.get(), &XRLConfigTool::operationFinished);
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        const QKeySequence key = uploadAction->shortcut();
        QTest::keySequence(window.get(), key);
        // The upload may be over before the key call returns. The count is asked first because
        // wait() looks only for a further signal and would time out.
        QVERIFY(finished.count() == 1 || finished.wait(10000));
        QCOMPARE(tabs->currentIndex(), 1);
        QVERIFY(!logText(*window, "textEditLog_2").isEmpty());

        // Process is off without a port: its key does nothing.
        QVERIFY(!process->isEnabled());
        const QString before = logText(*window);
        // Sent while the upload tab is in front, so a Process that ran after all would show in the
        // tab or in the log.
        QTest::keySequence(window.get(), processAction->shortcut());
        QCOMPARE(tabs->currentIndex(), 1);
        QCOMPARE(logText(*window), before);
    }

    void tabGoesThroughTheWindowInReadingOrder()
    {
        auto window = makeWindow();
        QVERIFY(window);
        const QStringList expected{"comboBoxPort",       "comboBoxChannelCount", "qt_tabwidget_tabbar",
                                   "tableViewWhiteList", "pushButtonAddWl",      "pushButtonEditWl",
                                   "pushButtonDeleteWl", "pushButtonUpWl",       "pushButtonDownWl",
                                   "tableViewBlackList", "pushButtonAddBl",      "pushButtonEditBl",
                                   "pushButtonDeleteBl", "pushButtonUpBl",       "pushButtonDownBl",
                                   "pushButtonProcess",  "textEditLog",          "tableViewWhiteList_2",
                                   "tableViewBlackList_2", "pushButtonUpload",   "pushButtonCompare",
                                   "textEditLog_2"};
        // The order of these widgets in the focus chain, from the port selector on.
        QStringList got;
        QWidget* start = child<QWidget>(*window, "comboBoxPort");
        QWidget* w = start;
        do {
            // The focus chain also holds inner parts such as viewports and scroll bars. Only the
            // expected names are kept, each at its first place, so the comparison is about order
            // alone.
            if (expected.contains(w->objectName()) && !got.contains(w->objectName()))
                got << w->objectName();
            // The chain is a ring, so the walk ends when it is back at the port selector. It
            // includes disabled widgets, which pressing Tab would skip, so buttons that are off
            // without a selection are checked too.
            w = w->nextInFocusChain();
        } while (w && w != start);
        QCOMPARE(got, expected);
    }

    void tabGoesThroughTheRuleEditorInReadingOrder()
    {
        WLRuleEditDialog editor(8);
        // Both sources are replaced by ones that find nothing, so the editor needs no device and
        // no list from this computer.
        editor.setAttachedDeviceSource([](QString&) { return false; });
        editor.setComputerDeviceChooser([](QWidget*, UsbPeripheral&) { return false; });
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QWidget* first = editor.findChild<QWidget*>(QStringLiteral("lineEditDescription"));
        first->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), first);
        QStringList got{first->objectName()};
        // Twenty presses are just enough: 18 named fields and two buttons make 20 stops, and the
        // twentieth Tab comes back to the first. The limit also ends the loop if the focus gets
        // stuck.
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            if (!focus || focus == first)
                break;
            // Widgets without an object name are written as class and text, for instance
            // "<QPushButton OK>", so that a failed comparison still tells which widget had the
            // focus.
            got << (focus->objectName().isEmpty() ? QStringLiteral("<%1 %2>").arg(focus->metaObject()->className(),
                                                                                   qobject_cast<QPushButton*>(focus)
                                                                                       ? qobject_cast<QPushButton*>(focus)->text()
                                                                                       : QString())
                                                  : focus->objectName());
        }
        const QStringList expected{"lineEditDescription", "lineEditClass",      "lineEditSubclass",
                                   "lineEditProtocol",    "lineEditVid",        "lineEditPid",
                                   "lineEditBCD",         "serialNumberLineEdit", "checkBoxCh1",
                                   "checkBoxCh2",         "checkBoxCh3",        "checkBoxCh4",
                                   "checkBoxCh5",         "checkBoxCh6",        "checkBoxCh7",
                                   "checkBoxCh8",         "pushButtonFromDevice", "pushButtonFromComputer"};
        // The named fields are compared before the total, so a wrong order is reported as such and
        // not as a wrong count.
        QCOMPARE(got.mid(0, expected.size()), expected);
        // Then OK and Cancel, and round to the start.
        QCOMPARE(got.size(), expected.size() + 2);
        QVERIFY(got.at(expected.size()).startsWith(QStringLiteral("<QPushButton")));
    }

    void helpAndVersionPrintAndExit_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QStringList>("printed");
        const QStringList usage{"Usage: xrl-config-tool", "-console", "-logfile", "-nodevice", "--version",
                                "-platform", "FILE"};
        QTest::newRow("--help") << "--help" << usage;
        QTest::newRow("-h") << "-h" << usage;
        QTest::newRow("--version") << "--version" << QStringList{"xrl-config-tool 1.2.0.7"};
        QTest::newRow("-v") << "-v" << QStringList{"xrl-config-tool 1.2.0.7"};
    }

    void helpAndVersionPrintAndExit()
    {
        QFETCH(QString, argument);
        QFETCH(QStringList, printed);
        // The built program runs as a separate process, since printing and exiting can't be tested
        // from inside a running application.
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display at all: the answer needs none, and a window could not open.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // With this platform and no display, creating the application object would end the program
        // with an error. An exit code of 0 therefore shows that the answer is given before that.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral(XRL_CONFIG_TOOL), {argument});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        const QString out = QString::fromLocal8Bit(tool.readAllStandardOutput());
        for (const QString& text : printed)
            QVERIFY2(out.contains(text), qPrintable(out));
        QVERIFY(out.endsWith(QLatin1Char('\n')));
        // Also catches warnings: a complaint about the missing display would end up here.
        QCOMPARE(tool.readAllStandardError(), QByteArray());
        // For the version the whole output is compared, so that a script can read the line without
        // anything around it.
        if (argument.contains(QStringLiteral("version")) || argument == QLatin1String("-v"))
            QCOMPARE(out, QStringLiteral("xrl-config-tool 1.2.0.7\n"));
    }

    void helpAfterDoubleDashIsAFile()
    {
        // After "--" every argument is a file: --help there asks nothing of the
        // command line (checked without starting the window).
        QCOMPARE(commandline::answerHelpOrVersion({"xrl-config-tool", "--", "--help"}), -1);
        // -1 means there was nothing to answer and the start goes on. Other switches and file
        // names must give that result too.
        QCOMPARE(commandline::answerHelpOrVersion({"xrl-config-tool", "-nodevice", "a.xrl"}), -1);
    }
};

// The .moc file below covers both Q_OBJECT classes of this source, UrlCatcher included, whose slot
// is called by name and depends on it.
XRL_UI_TEST_MAIN(TestWindowHistory)
#include "tst_windowhistory.moc"
