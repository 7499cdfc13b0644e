/*
 * Drives XRLConfigTool windows in this process through the ways a policy file reaches them, and
 * checks the title, the log, the table models and the files on disk. The hand-over cases take the
 * program's own lock, listen on the socket beside it and start the real program as a second
 * process, so the event loop here must keep running while that process waits for its answer.
 * Questions are modal and block the code that raised them, so their answers are armed before the
 * step that asks. A restart is played by reading the INI file again and building a new window. The
 * init slot clears the stored recent files and geometry first, because a new window picks them up.
 */
#include "platform/desktop/instancechannel.h"
#include "policy/policydocument.h"
#include "uitestsupport.h"

#include "cqtabstractserializer.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLocalSocket>
#include <QLockFile>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace uitest;

// Both types are used as column types in the data tables below, and Qt Test passes such values
// through the metatype system.
Q_DECLARE_METATYPE(QMessageBox::StandardButton)
Q_DECLARE_METATYPE(QList<QMessageBox::StandardButton>)

// The window as a desktop editor: files given on the command line, handed over
// by a later start of the real program, dropped on the window or picked from
// Open Recent; the standard shortcuts; the geometry kept across runs.
class TestDesktop : public QObject
{
    Q_OBJECT

private:
    // Shared by all the cases and removed with the test object. Cases keep apart by writing into
    // subfolders such as "handover/" and "queue/".
    QTemporaryDir m_dir;

    // Writes a policy with one whitelist and one blacklist rule, which the row counts in the cases
    // rely on, and returns its path, or an empty string if the file can't be opened. The channel
    // count is what tells files apart once loaded: 8 channels show as 16 columns, matching seven
    // values, eight channels and a description.
    QString write(const QString& name, int channels = 4) const
    {
        const QString path = m_dir.filePath(name);
        // The name may hold a folder, as in "start/first.xrl", and QFile doesn't create missing
        // folders.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        // The two arg calls fill the lowest marker left: the channel count goes to %1, then the
        // name to %2. The text is flushed when the QFile goes out of scope on return, so the
        // caller gets a complete file.
        file.write(QStringLiteral(R"({"channelCount": %1,
            "whitelist": [ { "values": ["000000000000000000000003","*","*","046D","*","*","*"],
                             "channels": [true,false,false,true], "description": "from %2" } ],
            "blacklist": [ { "values": ["08","*","*","*","*","*","*"], "description": "storage" } ] })")
                       .arg(channels)
                       .arg(name)
                       .toUtf8());
        return file.fileName();
    }

    // The file chooser is replaced with one that returns an empty path at once, as a cancelled
    // file dialog does, so no real dialog can open and block an unattended run.
    static std::unique_ptr<XRLConfigTool> makeWindow()
    {
        auto window = std::make_unique<XRLConfigTool>();
        window->setFileChooser(
            [](QWidget*, bool, const QString&, const QString&, const QString&) { return QString(); });
        return window;
    }

    // Qt keeps the "[*]" placeholder in windowTitle() whether or not the window is modified, so
    // "/tmp/x/a.xrl" gives "a.xrl[*]" in both states and the modified flag has to be checked
    // separately.
    static QString fileTitle(const QString& path)
    {
        return QFileInfo(path).fileName() + QStringLiteral("[*]");
    }
    // Compares the file name alone, not its folder, so the files told apart within a case need
    // different names.
    static bool showsFile(XRLConfigTool& window, const QString& path)
    {
        return window.windowTitle().startsWith(fileTitle(path));
    }

    // Adds a second blacklist row to the model without touching the file. The word "unsaved" is
    // what the cases later search for on disk to learn whether the policy was saved, so it must
    // not occur in what write() produces.
    static void makeModified(XRLConfigTool& window)
    {
        appendRule(modelOf(window, "tableViewBlackList"), {"09", "*", "*", "*", "*", "*", "*"}, {},
                   QStringLiteral("unsaved"));
    }

    // The answer to the unsaved-changes question, given as soon as it shows.
    static std::shared_ptr<bool> answerQuestion(QMessageBox::StandardButton answer)
    {
        // Has to be armed before the step that raises the question, since that step may not return
        // until the box is closed. A modal that isn't a message box, or lacks the wanted button,
        // is closed instead, so the case goes on to its checks rather than waiting in the dialog.
        // The cases read the returned flag to learn that the question came.
        return whenModal([answer](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box && box->button(answer))
                box->button(answer)->click();
            else
                modal->close();
        });
    }

    // Must give the same path as the started program works out for itself. Holding this lock is
    // what makes that program hand its file over, and the socket path is derived from it too.
    static QString lockPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
               QStringLiteral("/XRLConfigTool.lock");
    }

    // Looks the entries up by object name, numbered from 1, and leaves out hidden ones. The result
    // is in menu order, so index 0 is the most recent file.
    static QList<QAction*> recentActions(XRLConfigTool& window)
    {
        QList<QAction*> out;
        for (int i = 1; i <= RecentFiles::kMaxFiles; ++i) {
            auto* action = window.findChild<QAction*>(QStringLiteral("actionRecentFile%1").arg(i));
            if (action && action->isVisible())
                out << action;
        }
        return out;
    }
    // Reads the path from the action's data, since the visible text also carries a number and
    // doubled ampersands.
    static QStringList recentShown(XRLConfigTool& window)
    {
        QStringList out;
        for (QAction* action : recentActions(window))
            out << action->data().toString();
        return out;
    }

    // A restart as far as the preferences go: the INI file is read again from disk.
    static void rereadPreferences() { QCOMPARE(CQTConfigMgr::instance().initialize(), 0); }

    // Sends the drop only if the window accepted the drag, as Qt does for a real one. The mime
    // data lives on the stack, which is enough because sendEvent returns only after the event has
    // been handled.
    static void sendDrop(XRLConfigTool& window, const QList<QUrl>& urls, bool& enterAccepted)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = window.rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        enterAccepted = enter.isAccepted();
        if (!enterAccepted)
            return;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
    }

    // A forked child, reaped once it ends (QTRY evaluates its condition more than once).
    struct Child
    {
        // Set this before calling ended(): waitpid with -1 waits for any child and could reap a
        // process that a QProcess is watching.
        pid_t pid = -1;
        // Holds a wait status, not an exit code, and means something only once reaped is true.
        int status = 0;
        bool reaped = false;
        bool ended()
        {
            // WNOHANG returns at once, leaving the event loop free to serve the child. After a
            // successful reap a further waitpid would fail, so the flag keeps the answer true.
            if (!reaped)
                reaped = ::waitpid(pid, &status, WNOHANG) == pid;
            return reaped;
        }
    };

private slots:
    // A failure here makes Qt Test skip the cases, which all depend on a usable folder.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void init()
    {
        // Every case starts with no recent files and no stored geometry.
        CQTAbstractSerializer* serializer = CQTConfigMgr::instance().serializer();
        QVERIFY(serializer);
        // A newly made list is empty, so storing it overwrites whatever the previous case left.
        RecentFiles().store(serializer);
        serializer->save(QStringLiteral("config"), QStringLiteral("window"), QStringLiteral("geometry"),
                         QVariant());
        // The cleared values must be in the INI file itself, because rereadPreferences loads from
        // there.
        serializer->sync();
    }

    // An answer armed by a case whose question never came could otherwise act on a dialog of the
    // next case.
    void cleanup() { cancelPendingModalDrivers(); }

    void filesFromArguments_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("nothing") << QStringList{"xrl-config-tool"} << QStringList{};
        QTest::newRow("one-file") << QStringList{"xrl-config-tool", "a.xrl"} << QStringList{"a.xrl"};
        // Switches match whatever their case, and a switch with its value attached, such as
        // "-mpn=XRL-4", doesn't use up the argument after it.
        QTest::newRow("the-tools-switches-in-any-case")
            << QStringList{"xrl-config-tool", "-console", "-LOGFILE",   "-NoDb",     "-nodevice",
                           "-readonly",       "-Dump",    "-mpn=XRL-4", "policy.xrl"}
            << QStringList{"policy.xrl"};
        // "-platform" and "--stylesheet" take the next argument, so "offscreen" and "x.qss" are
        // not files. "-style=fusion" carries its own value, and only "b.xrl" is left.
        QTest::newRow("qt-switch-takes-its-value")
            << QStringList{"xrl-config-tool", "-platform", "offscreen", "-style=fusion",
                           "--stylesheet",    "x.qss",     "b.xrl"}
            << QStringList{"b.xrl"};
        // Nothing is filtered by extension: an argument that is neither a switch nor a switch's
        // value counts as a file.
        QTest::newRow("any-file-name")
            << QStringList{"xrl-config-tool", "notes.json", "sub/c"} << QStringList{"notes.json", "sub/c"};
        // Just the first "--" ends the switches. After it "-odd.xrl" is a file in spite of its
        // dash, and so is a second "--".
        QTest::newRow("after-double-dash-all-are-files")
            << QStringList{"xrl-config-tool", "-console", "--", "-odd.xrl", "--"}
            << QStringList{"-odd.xrl", "--"};
        // The first argument is skipped by position, even when it looks like a policy file.
        QTest::newRow("program-name-is-not-a-file") << QStringList{"policy.xrl"} << QStringList{};
    }
    void filesFromArguments()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, files);
        QCOMPARE(instance::filesFromArguments(arguments), files);
    }

    // The base folder is /home/u/work in each row, so "../p/b.xrl" climbs out of work to
    // /home/u/p/b.xrl. An absolute path ignores the base.
    void absolutePathsResolveAgainstTheCallersFolder_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("absolute");
        QTest::newRow("relative") << "a.xrl"
                                  << "/home/u/work/a.xrl";
        QTest::newRow("relative-up") << "../p/b.xrl"
                                     << "/home/u/p/b.xrl";
        QTest::newRow("dot-segments") << "./x/./c.xrl"
                                      << "/home/u/work/x/c.xrl";
        QTest::newRow("already-absolute") << "/etc/d.xrl"
                                          << "/etc/d.xrl";
    }
    void absolutePathsResolveAgainstTheCallersFolder()
    {
        QFETCH(QString, path);
        QFETCH(QString, absolute);
        QCOMPARE(instance::absolutePaths({path}, QStringLiteral("/home/u/work")), QStringList{absolute});
    }

    // What main does with the command line of the first start.
    void filesGivenAtStartAreOpened_data()
    {
        // An empty "opened" means the window must stay on its untitled policy. The texts under
        // "logged" have to match the window's log letter for letter, its spelling included.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("logged");
        QTest::newRow("a-policy-file") << QStringList{"-nodevice", "start/first.xrl"} << "start/first.xrl"
                                       << "openned successfuly";
        QTest::newRow("a-missing-file") << QStringList{"start/missing.xrl", "-console"} << QString()
                                        << "start/missing.xrl failed to open";
        QTest::newRow("two-files-the-first-is-opened")
            << QStringList{"start/first.xrl", "start/second.xrl"} << "start/first.xrl"
            << "start/second.xrl was not opened";
        // An empty string is contained in any text, so the log check passes here whatever was
        // logged.
        QTest::newRow("no-file") << QStringList{"-nodevice"} << QString() << QString();
    }
    void filesGivenAtStartAreOpened()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, opened);
        QFETCH(QString, logged);
        write(QStringLiteral("start/first.xrl"), 8);
        write(QStringLiteral("start/second.xrl"));
        // Keeps the missing-file row honest should anything have created that file before.
        QFile::remove(m_dir.filePath(QStringLiteral("start/missing.xrl")));

        auto window = makeWindow();
        window->show();
        // Follows the same steps as a real start: pick the files out of the arguments, make them
        // absolute, open them. The base is the temporary folder rather than the test's working
        // directory, because the rows use paths relative to where write() put the files.
        window->openFiles(instance::absolutePaths(
            instance::filesFromArguments(QStringList{"xrl-config-tool"} + arguments), m_dir.path()));

        if (opened.isEmpty()) {
            QVERIFY2(window->windowTitle().startsWith(QStringLiteral("untitled.txt[*]")),
                     qPrintable(window->windowTitle()));
            // A file that failed to open must not enter the recent list either.
            QVERIFY(window->recentFiles().files().isEmpty());
        } else {
            QVERIFY2(showsFile(*window, opened), qPrintable(window->windowTitle()));
            // With two files given, the second is only logged as not opened, so the recent list
            // holds the first alone.
            QCOMPARE(window->recentFiles().files(), QStringList{m_dir.filePath(opened)});
            QCOMPARE(modelOf(*window, "tableViewWhiteList")->rowCount(), 1);
            // The columns fit what was loaded, not the headers alone.
            for (const char* name : {"tableViewWhiteList", "tableViewBlackList"}) {
                auto* view = window->findChild<QTableView*>(QLatin1String(name));
                // The last column is left out of the width check. The cast below is needed because
                // QTableView makes sizeHintForColumn protected, while it is public in
                // QAbstractItemView.
                for (int c = 0; c + 1 < view->model()->columnCount(); ++c)
                    QVERIFY2(view->columnWidth(c) >= view->horizontalHeader()->sectionSizeHint(c) &&
                                 view->columnWidth(c) >=
                                     static_cast<QAbstractItemView*>(view)->sizeHintForColumn(c),
                             qPrintable(QStringLiteral("%1 column %2").arg(QLatin1String(name)).arg(c)));
            }
        }
        QVERIFY2(logText(*window).contains(logged), qPrintable(logText(*window)));
        QVERIFY(!window->isWindowModified());
    }

    // The running instance is this test's window with its server; the later
    // start is the real program, run from the file's folder with a relative path.
    void fileHandedToTheRunningInstance_data()
    {
        QTest::addColumn<bool>("modified");
        // NoButton means that no question is expected, so no answer is armed.
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("unmodified-opens-at-once") << false << QMessageBox::NoButton << true;
        QTest::newRow("modified-discard-opens") << true << QMessageBox::Discard << true;
        QTest::newRow("modified-save-saves-then-opens") << true << QMessageBox::Save << true;
        QTest::newRow("modified-cancel-keeps-the-policy") << true << QMessageBox::Cancel << false;
    }
    void fileHandedToTheRunningInstance()
    {
        QFETCH(bool, modified);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, opens);
        const QString current = write(QStringLiteral("handover/current.xrl"));
        const QString handed = write(QStringLiteral("handover/handed.xrl"), 8);

        QLockFile lock(lockPath());
        // Waits for nothing: if a running XRLConfigTool already holds the lock, the case fails
        // here instead of handing files to that program.
        QVERIFY2(lock.tryLock(0), qPrintable(lockPath()));
        auto window = makeWindow();
        instance::InstanceServer server;
        connect(&server, &instance::InstanceServer::filesReceived, window.get(), &XRLConfigTool::openFiles);
        QString reason;
        // The started program looks for the socket beside the same lock file, so listening
        // anywhere else would leave it without a peer.
        QVERIFY2(server.listen(instance::socketPathBeside(lockPath()), reason), qPrintable(reason));
        window->show();
        QVERIFY(window->loadPolicy(current));
        if (modified)
            makeModified(*window);
        // Loading must leave the window unmodified, so the edit is made after loadPolicy and the
        // flag is checked before the hand-over starts.
        QCOMPARE(window->isWindowModified(), modified);
        // Armed before the second process starts, because the question can show while the test is
        // still waiting for that process to end.
        std::shared_ptr<bool> asked;
        if (answer != QMessageBox::NoButton)
            asked = answerQuestion(answer);

        QProcess second;
        second.setWorkingDirectory(QFileInfo(handed).path());
        // The bare file name resolves only against the starter's own working directory, so the
        // right file opens here only if the path was made absolute before it was sent.
        second.start(QStringLiteral(XRL_CONFIG_TOOL),
                     {QStringLiteral("-nodevice"), QFileInfo(handed).fileName()});
        QVERIFY(second.waitForStarted());
        QSignalSpy finished(&second, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        // Waits in an event loop. QProcess::waitForFinished would block this thread, and the
        // server living in it could then never answer the starter.
        QVERIFY(finished.wait(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // Exit code 0 with nothing on the error output is how the starter reports that its file
        // was taken, whatever the user then answers in the running window.
        QCOMPARE(second.readAllStandardError(), QByteArray());

        if (asked)
            QTRY_VERIFY_WITH_TIMEOUT(*asked, 10000);
        if (opens) {
            QTRY_VERIFY2_WITH_TIMEOUT(showsFile(*window, handed), qPrintable(window->windowTitle()), 10000);
            QVERIFY(!window->isWindowModified());
            // The handed file has 8 channels, hence 16 columns. The current policy has 4, so this
            // shows that the tables were replaced and not just the title.
            QCOMPARE(modelOf(*window, "tableViewWhiteList")->columnCount(), 16);
            QCOMPARE(window->recentFiles().files().first(), handed);
        } else {
            // Cancel: the file is not opened; the edited policy stays as it was.
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
            QVERIFY(showsFile(*window, current));
            QVERIFY(window->isWindowModified());
            // One rule came from the file and one from makeModified, so two rows mean that the
            // edit survived the Cancel.
            QCOMPARE(modelOf(*window, "tableViewBlackList")->rowCount(), 2);
        }
        const QByteArray saved = [&current]() {
            QFile file(current);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        // The added rule may be on disk only after Save. The unmodified row and the Discard and
        // Cancel rows must leave the old file as it was.
        QCOMPARE(saved.contains("unsaved"), answer == QMessageBox::Save);
        // The Cancel row ends with unsaved changes; this clears them before the window goes.
        window->document()->markSaved(window->document()->filePath());
    }

    // Two later starts hand their files over while the running window asks
    // whether to save: each file is opened in turn after the question, each
    // with a question of its own while there are unsaved changes.
    void filesHandedOverWhileAskingOpenInTurn_data()
    {
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<QStringList>("opened"); // in the order they open
        using B = QMessageBox::StandardButton;
        // One answer is enough for two files: once the first has replaced the edited policy there
        // are no unsaved changes, so the second opens without a question.
        QTest::newRow("discard-then-both-open-the-second-last")
            << QList<B>{QMessageBox::Discard} << QStringList{"first.xrl", "second.xrl"};
        QTest::newRow("save-then-both-open-the-second-last")
            << QList<B>{QMessageBox::Save} << QStringList{"first.xrl", "second.xrl"};
        // Cancel refuses first.xrl only. The edit is still there, so second.xrl raises its own
        // question, and Discard lets it open.
        QTest::newRow("cancel-then-the-second-asks-again")
            << QList<B>{QMessageBox::Cancel, QMessageBox::Discard} << QStringList{"second.xrl"};
        QTest::newRow("cancel-both-keeps-the-policy")
            << QList<B>{QMessageBox::Cancel, QMessageBox::Cancel} << QStringList();
    }
    void filesHandedOverWhileAskingOpenInTurn()
    {
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(QStringList, opened);
        const QString current = write(QStringLiteral("queue/current.xrl"));
        const QString first = write(QStringLiteral("queue/first.xrl"), 8);
        const QString second = write(QStringLiteral("queue/second.xrl"));

        QLockFile lock(lockPath());
        QVERIFY2(lock.tryLock(0), qPrintable(lockPath()));
        auto window = makeWindow();
        instance::InstanceServer server;
        // Counted before the window takes them: the count says what has come, however the window holds it.
        QSignalSpy received(&server, &instance::InstanceServer::filesReceived);
        connect(&server, &instance::InstanceServer::filesReceived, window.get(), &XRLConfigTool::openFiles);
        QString reason;
        QVERIFY2(server.listen(instance::socketPathBeside(lockPath()), reason), qPrintable(reason));
        window->show();
        QVERIFY(window->loadPolicy(current));
        makeModified(*window);

        const auto startHandingOver = [](QProcess& starter, const QString& path) {
            starter.setWorkingDirectory(QFileInfo(path).path());
            starter.start(QStringLiteral(XRL_CONFIG_TOOL), {QStringLiteral("-nodevice"), QFileInfo(path).fileName()});
        };
        // An entry that hasn't been started yet also reports NotRunning, so the waits below need
        // the count of received files as well as the process states.
        QProcess starters[2];
        // The second start comes once the first one's question shows; the
        // questions are answered only once both files have come.
        int answered = 0;
        bool secondStarted = false;
        QStringList asked;
        // A polling timer is used because it also fires inside the event loop of a message box,
        // where the case's own code is held up.
        QTimer driver;
        driver.setInterval(10);
        connect(&driver, &QTimer::timeout, this, [&]() {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            // One file received and a box on screen means the window is busy asking, which is the
            // moment the second start has to come in.
            if (!secondStarted && received.count() == 1) {
                secondStarted = true;
                startHandingOver(starters[1], second);
                return;
            }
            // Holds the answer back until the second starter has ended as well. That starter
            // therefore has to get its acknowledgement while the window is still blocked by the
            // question.
            if (received.count() < 2 || starters[1].state() != QProcess::NotRunning)
                return;
            asked << box->text();
            // A question beyond the planned ones is cancelled so the run can end, and the exact
            // count further down then fails the case.
            const QMessageBox::StandardButton answer =
                answered < answers.size() ? answers.at(answered) : QMessageBox::Cancel;
            ++answered;
            if (box->button(answer))
                box->button(answer)->click();
            else
                box->reject();
        });
        driver.start();
        startHandingOver(starters[0], first);
        QVERIFY(starters[0].waitForStarted());

        // Either condition alone can be met too early: between two questions no modal is active,
        // and the second process is not running before it is started. Together they hold only when
        // both files have come and been dealt with.
        QTRY_VERIFY_WITH_TIMEOUT(answered >= answers.size() && !QApplication::activeModalWidget() &&
                                     starters[0].state() == QProcess::NotRunning &&
                                     starters[1].state() == QProcess::NotRunning && received.count() == 2,
                                 30000);
        driver.stop();
        // Both starts were told their file was taken, and nothing more was asked.
        for (QProcess& starter : starters) {
            QCOMPARE(starter.exitStatus(), QProcess::NormalExit);
            QCOMPARE(starter.exitCode(), 0);
            QCOMPARE(starter.readAllStandardError(), QByteArray());
        }
        QCOMPARE(answered, answers.size());
        for (const QString& text : qAsConst(asked))
            QVERIFY2(text.contains(QStringLiteral("The policy has been modified")), qPrintable(text));
        // Each file that opened did so, in the order the starts came.
        const QString log = logText(*window);
        // Starting at -1 makes a missing line fail as well, since indexOf then returns -1, which
        // isn't greater. With first.xrl logged at 120 and second.xrl at 210 the checks are 120 >
        // -1 and 210 > 120.
        int at = -1;
        for (const QString& name : qAsConst(opened)) {
            const int next = log.indexOf(QStringLiteral("%1 openned successfuly").arg(m_dir.filePath(QStringLiteral("queue/") + name)));
            QVERIFY2(next > at, qPrintable(log));
            at = next;
        }
        // Catches a file that opened although its question was cancelled, which the ordered search
        // above wouldn't notice.
        for (const QString& name : {QStringLiteral("first.xrl"), QStringLiteral("second.xrl")})
            QCOMPARE(log.contains(QStringLiteral("queue/%1 openned").arg(name)), opened.contains(name));
        if (opened.isEmpty()) {
            QVERIFY(showsFile(*window, current));
            QVERIFY(window->isWindowModified());
        } else {
            QVERIFY2(showsFile(*window, m_dir.filePath(QStringLiteral("queue/") + opened.last())),
                     qPrintable(window->windowTitle()));
            QVERIFY(!window->isWindowModified());
        }
        QFile saved(current);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // Save appears in the rows only as a first answer, so looking at that one is enough.
        QCOMPARE(saved.readAll().contains("unsaved"), answers.first() == QMessageBox::Save);
        window->document()->markSaved(window->document()->filePath());
    }

    // The socket's folder is private; behind that, the server itself drops a
    // peer of another user. The test opens the folder and the socket to all,
    // as a mistake would, and connects from a child of this process.
    void peerOfAnotherUserIsDropped_data()
    {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("same-user-is-served") << false;
        QTest::newRow("another-user-is-dropped") << true;
    }
    void peerOfAnotherUserIsDropped()
    {
        QFETCH(bool, otherUser);
        // Only root may switch to another user. The same-user row is skipped as well, since the
        // check comes before the rows part ways.
        if (::geteuid() != 0)
            QSKIP("connecting as another user needs root");
        const uid_t nobody = 65534;
        QTemporaryDir open(QStringLiteral("/tmp/xrl-peer-XXXXXX"));
        QVERIFY(open.isValid());
        // Others may pass through the folder but not list it, which is enough to reach a socket
        // whose name they know.
        QCOMPARE(::chmod(QFile::encodeName(open.path()).constData(), 0711), 0);
        const QString socketPath = open.filePath(QStringLiteral("XRLConfigTool.socket"));
        const QString handed = write(QStringLiteral("peer/handed.xrl"), 8);

        auto window = makeWindow();
        instance::InstanceServer server;
        connect(&server, &instance::InstanceServer::filesReceived, window.get(), &XRLConfigTool::openFiles);
        QSignalSpy received(&server, &instance::InstanceServer::filesReceived);
        QSignalSpy refused(&server, &instance::InstanceServer::peerRefused);
        QString reason;
        QVERIFY2(server.listen(socketPath, reason), qPrintable(reason));
        // The socket file exists only after listen, and connecting to it as another user needs
        // write permission on Linux.
        QCOMPARE(::chmod(QFile::encodeName(socketPath).constData(), 0777), 0);
        window->show();
        const QString titleBefore = window->windowTitle();

        // Everything the child needs is made before the fork: it only makes system calls.
        const QByteArray message = instance::handOverMessage({handed});
        const QByteArray address = QFile::encodeName(socketPath);
        sockaddr_un peer = {};
        peer.sun_family = AF_UNIX;
        // Strictly smaller, so that at least one of the zero bytes set above stays behind the
        // copied path to end it.
        QVERIFY(size_t(address.size()) < sizeof(peer.sun_path));
        std::memcpy(peer.sun_path, address.constData(), size_t(address.size()));
        enum ChildResult
        {
            Acknowledged = 10,
            Dropped = 11,
            CannotConnect = 12,
            CannotBecomeNobody = 13
        };

        Child child;
        child.pid = ::fork();
        QVERIFY(child.pid >= 0);
        if (child.pid == 0) {
            // Groups are dropped before the user, because after setuid to an ordinary user the
            // process may no longer change them. _exit leaves without running the destructors and
            // exit handlers copied from the parent.
            if (otherUser && (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
                ::_exit(CannotBecomeNobody);
            // The result of the send below is ignored on purpose: the server may have hung up
            // already. MSG_NOSIGNAL keeps that from ending the child by SIGPIPE, so it still
            // reports Dropped.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0)
                ::_exit(CannotConnect);
            (void)!::send(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL);
            char answer[8] = {};
            pollfd wait = {fd, POLLIN, 0};
            // A hang-up also wakes poll, but read then gives 0 or an error and the child reports
            // Dropped. The limit of 20 seconds is shorter than the parent's 25, so the child ends
            // by itself before the parent gives up.
            if (::poll(&wait, 1, 20000) == 1 && ::read(fd, answer, sizeof(answer)) > 0 && answer[0] == 'O')
                ::_exit(Acknowledged);
            ::_exit(Dropped);
        }
        // The server runs in this process, so the wait has to keep the event loop going or the
        // child would get no reply.
        QTRY_VERIFY_WITH_TIMEOUT(child.ended(), 25000);
        // The exit code can be read from the status only if the child ended by itself and not by a
        // signal.
        QVERIFY(WIFEXITED(child.status));
        QCOMPARE(WEXITSTATUS(child.status), int(otherUser ? Dropped : Acknowledged));

        if (otherUser) {
            QCOMPARE(refused.count(), 1);
            // The refusal signal carries the peer's user id, here 65534.
            QCOMPARE(refused.first().first().toLongLong(), qint64(nobody));
            // Whatever was pending has run: still nothing was received or opened.
            QCoreApplication::processEvents();
            QCOMPARE(received.count(), 0);
            QCOMPARE(window->windowTitle(), titleBefore);
        } else {
            QTRY_COMPARE(received.count(), 1);
            QCOMPARE(received.first().first().toStringList(), QStringList{handed});
            QCOMPARE(refused.count(), 0);
            QTRY_VERIFY2(showsFile(*window, handed), qPrintable(window->windowTitle()));
        }
    }

    // A connection that sends something other than a hand-over is dropped unanswered.
    void malformedMessageIsDropped_data()
    {
        QTest::addColumn<QByteArray>("message");
        // The tag is wrong while the rest is well formed: four bytes that read as 4, then the four
        // bytes of "a.x" and its zero, 12 in all. The size is given because the text holds zero
        // bytes, and the literal is split because "\x04a" would read the "a" as another hex digit.
        QTest::newRow("wrong-tag") << QByteArray("NOPE\0\0\0\x04"
                                                 "a.x\0",
                                                 12);
        // The tag is right, but the four bytes after it read as 2147483647 while no data follows.
        // The server must refuse on the announced length instead of waiting for that much.
        QTest::newRow("too-long") << QByteArray("XRL1\x7f\xff\xff\xff", 8);
    }
    void malformedMessageIsDropped()
    {
        QFETCH(QByteArray, message);
        const QString socketPath = m_dir.filePath(QStringLiteral("malformed.socket"));
        instance::InstanceServer server;
        QSignalSpy received(&server, &instance::InstanceServer::filesReceived);
        QString reason;
        QVERIFY2(server.listen(socketPath, reason), qPrintable(reason));
        QLocalSocket client;
        QSignalSpy disconnected(&client, &QLocalSocket::disconnected);
        client.connectToServer(socketPath);
        // The connection completes in the listening socket's queue, so this blocking wait succeeds
        // before the server has had a turn of the event loop.
        QVERIFY(client.waitForConnected(5000));
        client.write(message);
        // Runs the event loop, which lets the server read the message and close the connection.
        QVERIFY(disconnected.wait(10000));
        QCOMPARE(client.readAll(), QByteArray());
        QCoreApplication::processEvents();
        QCOMPARE(received.count(), 0);
    }

    void droppedFileOpens_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("opens");
        QTest::newRow("policy-file") << "drop/policy.xrl" << true << false << QMessageBox::NoButton << true;
        QTest::newRow("any-file-name")
            << "drop/policy.json" << true << false << QMessageBox::NoButton << true;
        QTest::newRow("modified-discard")
            << "drop/policy.xrl" << true << true << QMessageBox::Discard << true;
        QTest::newRow("modified-cancel") << "drop/policy.xrl" << true << true << QMessageBox::Cancel << false;
        // The window must turn down the drag itself, so sendDrop stops after the enter event and
        // no drop is delivered.
        QTest::newRow("not-a-local-file")
            << "drop/policy.xrl" << false << false << QMessageBox::NoButton << false;
    }
    void droppedFileOpens()
    {
        QFETCH(QString, name);
        QFETCH(bool, local);
        QFETCH(bool, modified);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, opens);
        // Written for the non-local row too, though that row drops a web address and never uses
        // the file.
        const QString dropped = write(name, 8);
        auto window = makeWindow();
        window->show();
        if (modified)
            makeModified(*window);
        std::shared_ptr<bool> asked;
        if (answer != QMessageBox::NoButton)
            asked = answerQuestion(answer);

        bool accepted = false;
        sendDrop(*window,
                 {local ? QUrl::fromLocalFile(dropped) : QUrl(QStringLiteral("https://example.com/p.xrl"))},
                 accepted);
        QCOMPARE(accepted, local);
        if (asked)
            QTRY_VERIFY_WITH_TIMEOUT(*asked, 10000);
        if (opens) {
            QTRY_VERIFY2_WITH_TIMEOUT(showsFile(*window, dropped), qPrintable(window->windowTitle()), 10000);
            QVERIFY(!window->isWindowModified());
        } else {
            // Gives an open that was put off to the event loop its chance to run, so the checks
            // below can't pass merely by being early.
            QCoreApplication::processEvents();
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), 10000);
            QVERIFY(window->windowTitle().startsWith(QStringLiteral("untitled.txt[*]")));
            // A cancelled drop keeps the edit, and a refused drag doesn't mark an untouched policy
            // as modified.
            QCOMPARE(window->isWindowModified(), modified);
        }
        window->document()->markSaved(window->document()->filePath());
    }

    void recentFilesList_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("most-recent-first") << QStringList{"/a", "/b", "/c"} << QStringList{"/c", "/b", "/a"};
        QTest::newRow("again-moves-to-front") << QStringList{"/a", "/b", "/a"} << QStringList{"/a", "/b"};
        // Both spellings clean to "/d/a": "." goes, and "x/.." cancels out. The second add
        // therefore finds the first entry and no duplicate appears.
        QTest::newRow("same-file-other-spelling")
            << QStringList{"/d/a", "/d/./x/../a"} << QStringList{"/d/a"};
        // Ten are added and the two oldest, "/1" and "/2", drop off the end.
        QTest::newRow("eight-kept") << QStringList{"/1", "/2", "/3", "/4", "/5",
                                                   "/6", "/7", "/8", "/9", "/10"}
                                    << QStringList{"/10", "/9", "/8", "/7", "/6", "/5", "/4", "/3"};
        // A comma and quotes are characters that a list in an INI file has to escape. Without that
        // the name would come back split or changed.
        QTest::newRow("comma-and-quote-in-a-name")
            << QStringList{"/x/a, \"b\".xrl"} << QStringList{"/x/a, \"b\".xrl"};
    }
    void recentFilesList()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, listed);
        RecentFiles recent;
        for (const QString& path : added)
            recent.add(path);
        QCOMPARE(recent.files(), listed);
        // And the same after a round through the INI file.
        recent.store(CQTConfigMgr::instance().serializer());
        rereadPreferences();
        RecentFiles stored;
        stored.load(CQTConfigMgr::instance().serializer());
        // The comparison uses a new object, so it can be equal only if the whole list, order
        // included, came back from the preferences.
        QCOMPARE(stored.files(), listed);
    }

    void openRecentAcrossARestart()
    {
        const QString a = write(QStringLiteral("recent/a.xrl"));
        // The ampersand would be taken as a mnemonic marker in a menu text, which the check on the
        // entry's text depends on.
        const QString b = write(QStringLiteral("recent/b&c.xrl"), 8);
        const QString c = write(QStringLiteral("recent/c.xrl"));
        {
            auto first = makeWindow();
            QVERIFY(!first->findChild<QMenu*>(QStringLiteral("menuOpenRecent"))->isEnabled());
            QVERIFY(first->loadPolicy(a));
            QVERIFY(first->loadPolicy(b));
            // Saving under a new name counts as using that file, so c goes to the front of the
            // list.
            QVERIFY(first->savePolicy(c));
            QCOMPARE(recentShown(*first), (QStringList{c, b, a}));
        }
        // The first window is gone by now, so the second can know the list only from what was
        // stored.
        rereadPreferences();
        auto second = makeWindow();
        auto* menu = second->findChild<QMenu*>(QStringLiteral("menuOpenRecent"));
        QVERIFY(menu->isEnabled());
        QCOMPARE(recentShown(*second), (QStringList{c, b, a}));
        QList<QAction*> actions = recentActions(*second);
        // The entry at index 1 is numbered 2, with "&2" as its mnemonic, and "b&c.xrl" appears as
        // "b&&c.xrl" so that it shows a single ampersand. The path is copied first because replace
        // changes the string it is called on.
        QCOMPARE(actions.at(1)->text(),
                 QStringLiteral("&2 %1").arg(QString(b).replace(QLatin1String("&"), QLatin1String("&&"))));

        actions.at(1)->trigger();
        QVERIFY2(showsFile(*second, b), qPrintable(second->windowTitle()));
        QCOMPARE(recentShown(*second), (QStringList{b, c, a}));

        // A file that is gone is dropped, with a line that says so.
        QVERIFY(QFile::remove(a));
        // After b has moved to the front the order is b, c, a, so index 2 is the file just
        // deleted.
        recentActions(*second).at(2)->trigger();
        QVERIFY(logText(*second).contains(
            QStringLiteral("File %1 no longer exists; removed from the recent files").arg(a)));
        QVERIFY(showsFile(*second, b));
        QCOMPARE(recentShown(*second), (QStringList{b, c}));
        rereadPreferences();
        // The removal must have been stored too, not just taken out of the running window's menu.
        QCOMPARE(recentShown(*makeWindow()), (QStringList{b, c}));

        // Open Recent asks about unsaved changes as Open does.
        makeModified(*second);
        auto asked = answerQuestion(QMessageBox::Cancel);
        recentActions(*second).at(1)->trigger();
        // No wait is needed: trigger returns only after the question has been answered and closed.
        QVERIFY(*asked);
        QVERIFY(showsFile(*second, b));
        QVERIFY(second->isWindowModified());
        second->document()->markSaved(second->document()->filePath());

        second->findChild<QAction*>(QStringLiteral("actionClearRecentFiles"))->trigger();
        QVERIFY(recentShown(*second).isEmpty());
        QVERIFY(!menu->isEnabled());
        rereadPreferences();
        QVERIFY(recentShown(*makeWindow()).isEmpty());
    }

    // The platform's bindings; where it has none (Save As and Quit on some
    // platforms, and under the offscreen one), the usual Linux desktop keys.
    void standardShortcuts_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QKeySequence::StandardKey>("key");
        QTest::addColumn<QKeySequence>("fallback");
        QTest::newRow("new") << "actionNew" << QKeySequence::New << QKeySequence(QStringLiteral("Ctrl+N"));
        QTest::newRow("open") << "actionOpen" << QKeySequence::Open << QKeySequence(QStringLiteral("Ctrl+O"));
        QTest::newRow("save") << "actionSave" << QKeySequence::Save << QKeySequence(QStringLiteral("Ctrl+S"));
        QTest::newRow("save-as") << "actionSave_As" << QKeySequence::SaveAs
                                 << QKeySequence(QStringLiteral("Ctrl+Shift+S"));
        QTest::newRow("quit") << "actionExit" << QKeySequence::Quit << QKeySequence(QStringLiteral("Ctrl+Q"));
    }
    void standardShortcuts()
    {
        QFETCH(QString, action);
        QFETCH(QKeySequence::StandardKey, key);
        QFETCH(QKeySequence, fallback);
        auto window = makeWindow();
        QAction* found = window->findChild<QAction*>(action);
        QVERIFY(found);
        // An empty list means that the platform has no binding for the key, and the action must
        // then carry exactly the fallback.
        const QList<QKeySequence> platform = QKeySequence::keyBindings(key);
        QCOMPARE(found->shortcuts(), platform.isEmpty() ? QList<QKeySequence>{fallback} : platform);
    }

    void geometryKeptAcrossRuns_data()
    {
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<bool>("samePlace");
        // At the screen's top: on the offscreen platform's 600-pixel screen the window
        // takes the screen's whole height.
        QTest::newRow("on-screen-stays") << QPoint(40, 0) << true;
        QTest::newRow("off-every-screen-moves-back") << QPoint(5000, 4000) << false;
    }
    void geometryKeptAcrossRuns()
    {
        QFETCH(QPoint, offset);
        QFETCH(bool, samePlace);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Declared outside the block because it has to outlive the first window.
        QRect placed;
        {
            auto first = makeWindow();
            first->show();
            // The frame's size is settled only once the window is on screen, and both the move and
            // the checks below depend on the frame.
            QVERIFY(QTest::qWaitForWindowExposed(first.get()));
            // Placed by its frame, in a size the screen has room for: a window is
            // brought back into the screen's free area when it starts.
            first->resize(700, 520);
            first->move(screen.topLeft() + offset);
            placed = first->geometry();
            if (samePlace)
                QVERIFY(screen.contains(first->frameGeometry()));
            // Closing goes through the window's close event as a user's exit does, which
            // destroying the object would not. It returns false if the window refuses to close.
            QVERIFY(first->close());
        }
        rereadPreferences();
        auto second = makeWindow();
        second->show();
        QVERIFY(QTest::qWaitForWindowExposed(second.get()));
        // The stored place is compared by the inner geometry, without the frame. For the far-off
        // row any place will do, as long as the frame's top left corner is on the screen again.
        if (samePlace)
            QCOMPARE(second->geometry(), placed);
        else
            QVERIFY2(screen.contains(second->frameGeometry().topLeft()),
                     qPrintable(QStringLiteral("%1,%2").arg(second->x()).arg(second->y())));
    }
};

XRL_UI_TEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
