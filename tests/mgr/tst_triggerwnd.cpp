// The hidden close-trigger window, in process and end to end on an X server.
#include "mgr/cqttriggerinstallclosewnd.h"

#include "../support/displayenv.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <QtTest>

namespace {

// Set to "hold" in the environment of a child process, it makes main() run holdTriggerWindow()
// instead of the tests.
const char kChildModeVar[] = "XRL_TEST_CHILD";
// Exit code of a run that no close request ended.
constexpr int kNotEnded = 42;

// Hidden widgets are searched too, which matters because the trigger window is never shown. The
// first match wins; null means there is none.
QWidget* topLevelTitled(const QString& title)
{
    const QList<QWidget*> widgets = QApplication::topLevelWidgets();
    for (QWidget* widget : widgets)
        if (widget->windowTitle() == title)
            return widget;
    return nullptr;
}

// A running tool in miniature: a main window holding the trigger window.
int holdTriggerWindow(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Closing the main window must not end the run by itself. The exit code then tells the cases
    // apart: 0 when the trigger window was closed, 42 when the timer below ran out.
    app.setQuitOnLastWindowClosed(false);
    QWidget mainWindow;
    mainWindow.setWindowTitle(QStringLiteral("holder main window"));
    new CQTTriggerInstallCloseWnd(&mainWindow);
    mainWindow.show();
    // An unset variable reads as 0 and would end the run almost at once, so the starting test has
    // to set the hold time.
    QTimer::singleShot(qEnvironmentVariableIntValue("XRL_TEST_HOLD_MS"), &app,
                       [] { QCoreApplication::exit(kNotEnded); });
    // Sent from the event loop, so the reader knows that the windows exist and events are being
    // handled. Qt::endl flushes; without it the line could sit in the buffer until the process
    // ends.
    QTimer::singleShot(0, &app, [] { QTextStream(stdout) << "ready" << Qt::endl; });
    return app.exec();
}

} // namespace

// Checks the trigger window at two levels. The first tests create it in this process and look at
// its state, its focus and the exit code of a local event loop. The last one starts this same
// program again as a child on its own X server and closes it from a third process, as an installer
// would.
class tst_TriggerWnd : public QObject
{
    Q_OBJECT

private slots:
    void hiddenToolWindow();
    void closeRequest_data();
    void closeRequest();
    void neverTakesFocus();
    void installerClosesRunningTool_data();
    void installerClosesRunningTool();
};

void tst_TriggerWnd::hiddenToolWindow()
{
    QWidget owner;
    auto* trigger = new CQTTriggerInstallCloseWnd(&owner);
    QWidget* window = topLevelTitled(QStringLiteral("NRVXRLTOOL_TRIGGER_WND"));
    QVERIFY(window);
    QCOMPARE(window, trigger->window());
    QCOMPARE(trigger->parent(), &owner);
    QVERIFY(!window->parent());
    // The native window must exist although the widget is never shown, since another program can
    // only find it by title if it is there.
    QVERIFY(window->testAttribute(Qt::WA_WState_Created));
    QVERIFY(window->windowHandle());
    // Masks out every other flag, so the check requires these two and says nothing of the rest.
    QCOMPARE(window->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint),
             Qt::Tool | Qt::FramelessWindowHint);
    QCOMPARE(window->size(), QSize(1, 1));
    QCOMPARE(window->pos(), QPoint(0, 0));
    QCOMPARE(window->focusPolicy(), Qt::NoFocus);
    // Lets a pending show request take effect first; without this the visibility checks could pass
    // too early.
    QCoreApplication::processEvents();
    QVERIFY(!window->isVisible());
    QVERIFY(!window->windowHandle()->isVisible());
    delete window;
}

void tst_TriggerWnd::closeRequest_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("trigger-window") << "trigger" << 0;
    QTest::newRow("owner-window") << "owner" << kNotEnded;
    QTest::newRow("other-widget") << "other" << kNotEnded;
}

void tst_TriggerWnd::closeRequest()
{
    QFETCH(QString, target);
    QFETCH(int, exitCode);
    QWidget owner;
    owner.setWindowTitle(QStringLiteral("owner"));
    QWidget other;
    owner.show();
    other.show();
    auto* trigger = new CQTTriggerInstallCloseWnd(&owner, &owner, QStringLiteral("TEST_TRIGGER"));
    QWidget* widget = target == "trigger" ? trigger->window()
                      : target == "owner" ? static_cast<QWidget*>(&owner)
                                          : &other;
    // Otherwise closing a window could end the loop with 0 through Qt's own rule, and the owner
    // and other rows expect 42.
    QApplication::setQuitOnLastWindowClosed(false);
    // Closing has to wait until exec() is running, because an exit requested before the loop
    // starts has no effect.
    QTimer::singleShot(0, widget, [widget] { widget->close(); });
    // Ends the loop with 42 if the close did not. The owner and other rows rely on this and so
    // take up to two seconds.
    QTimer::singleShot(2000, this, [] { QCoreApplication::exit(kNotEnded); });
    QCOMPARE(QCoreApplication::exec(), exitCode);
    QVERIFY(!trigger->window()->isVisible());
    delete trigger->window();
}

void tst_TriggerWnd::neverTakesFocus()
{
    QWidget owner;
    owner.setFocusPolicy(Qt::StrongFocus);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    auto* trigger = new CQTTriggerInstallCloseWnd(&owner);
    owner.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &owner);
    // Gives a late focus change time to arrive before the trigger window is checked.
    QTest::qWait(50);
    QVERIFY(QApplication::activeWindow() != trigger->window());
    QVERIFY(QGuiApplication::focusWindow() != trigger->window()->windowHandle());
    QVERIFY(!trigger->window()->isVisible());
    delete trigger->window();
}

void tst_TriggerWnd::installerClosesRunningTool_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("trigger-title-ends-with-0") << "NRVXRLTOOL_TRIGGER_WND" << 0;
    QTest::newRow("main-window-does-not-end") << "holder main window" << kNotEnded;
}

void tst_TriggerWnd::installerClosesRunningTool()
{
#ifndef XRL_SEND_WM_CLOSE
    QSKIP("built without Xlib");
#else
    QFETCH(QString, title);
    QFETCH(int, exitCode);
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("Xvfb is not installed");

    QProcess server;
    // With -displayfd 1 the server picks a free display itself and writes its number to standard
    // output once it is ready. Waiting for that line avoids both a clash of display numbers and
    // connecting too early.
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("320x240x24")});
    QVERIFY(server.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 20000);
    // Turns a line such as "99" into the display name ":99".
    const QString display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    // The child must use the X11 platform whatever the test itself runs on, or its windows would
    // not be on this server.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(kChildModeVar, QStringLiteral("hold"));
    testenv::useToolGraphics(env);
    // The child gives up after four seconds with 42, well inside the 20 seconds allowed for it
    // below.
    env.insert(QStringLiteral("XRL_TEST_HOLD_MS"), QStringLiteral("4000"));
    QProcess holder;
    holder.setProcessEnvironment(env);
    holder.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(holder.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 20000);
    QCOMPARE(holder.readLine().trimmed(), QByteArray("ready"));

    QProcess sender;
    sender.setProcessEnvironment(env);
    sender.start(QStringLiteral(XRL_SEND_WM_CLOSE), {title, QStringLiteral("5000")});
    QVERIFY(sender.waitForFinished(20000));
    const QByteArray sent = sender.readAllStandardOutput();
    QVERIFY2(sender.exitCode() == 0, sender.readAllStandardError().constData());
    // The sender prints whether its target was mapped. The trigger window must be found and closed
    // while unmapped; the main window is shown, so its row skips this check.
    if (exitCode == 0)
        QVERIFY2(sent.trimmed().endsWith("mapped 0"), sent.constData());

    QVERIFY(holder.waitForFinished(20000));
    QCOMPARE(holder.exitStatus(), QProcess::NormalExit);
    QCOMPARE(holder.exitCode(), exitCode);
    server.terminate();
    QVERIFY(server.waitForFinished(10000));
#endif
}

int main(int argc, char** argv)
{
    // Decided before the test's own QApplication is made, since a process may hold only one and
    // holdTriggerWindow() creates its own.
    if (qgetenv(kChildModeVar) == "hold")
        return holdTriggerWindow(argc, argv);
    QApplication app(argc, argv);
    tst_TriggerWnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_triggerwnd.moc"
