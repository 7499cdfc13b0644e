#pragma once

// Helpers shared by the user-interface tests: a test main that brings up the
// configuration manager the way start-up does, and a driver for modal windows.

#include "mgr/cqtconfigmgr.h"

#include "../support/displayenv.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace uitest {

// Parent of the pending modal drivers, so that a test can drop those it left behind.
inline QObject& driverRoot()
{
    static QObject root;
    return root;
}

inline void cancelPendingModalDrivers()
{
    qDeleteAll(driverRoot().children());
}

// Calls action with the next modal widget that is not `ignore`, as soon as it
// shows; gives up after timeoutMs. Returns a flag that tells whether it ran.
inline std::shared_ptr<bool> whenModal(std::function<void(QWidget*)> action, QWidget* ignore = nullptr,
                                       int timeoutMs = 5000)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(&driverRoot());
    auto waited = std::make_shared<int>(0);
    QPointer<QWidget> skip(ignore);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [=]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != skip && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            *done = true;
            action(modal);
            return;
        }
        *waited += timer->interval();
        if (*waited > timeoutMs) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return done;
}

// Set in a test program run again by runOnXvfb.
constexpr char kOnXvfbVariable[] = "XRL_TEST_ON_XVFB";

inline bool onXvfb()
{
    return qEnvironmentVariableIsSet(kOnXvfbVariable);
}

// Runs `testFunction` ("name:data tag") of this test program again, in a child
// on a private X server (Xvfb, on a display it picks itself) with one screen of
// `screen` pixels ("1600x1000") and settings of its own: for what the offscreen
// platform's one 800x600 screen cannot show. `environment` holds NAME=value
// pairs for the child. False with the reason, or the child's output, in `output`.
inline bool runOnXvfb(const QString& screen, const QString& testFunction, QString& output,
                      const QStringList& environment = {})
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        output = QStringLiteral("Xvfb is missing; run scripts/setup");
        return false;
    }
    QProcess server;
    server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        screen + QStringLiteral("x24")});
    const auto stop = [&server] {
        server.terminate();
        if (!server.waitForFinished(10000))
            server.kill();
        server.waitForFinished(10000);
    };
    // Xvfb writes its display number once it accepts connections.
    const QDeadlineTimer ready(30000);
    while (!server.canReadLine() && !ready.hasExpired() && server.state() != QProcess::NotRunning)
        server.waitForReadyRead(200);
    if (!server.canReadLine()) {
        output = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(server.readAllStandardError());
        stop();
        return false;
    }
    const QString display = QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed();

    QTemporaryDir settings;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), settings.path());
    env.insert(QLatin1String(kOnXvfbVariable), QStringLiteral("1"));
    testenv::useToolGraphics(env);
    for (const QString& pair : environment)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {testFunction});
    const bool finished = child.waitForStarted(10000) && child.waitForFinished(180000);
    output = QString::fromLocal8Bit(child.readAll());
    if (!finished) {
        child.kill();
        child.waitForFinished(10000);
        output += QStringLiteral("\n(the child did not finish)");
    }
    stop();
    return finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
}

} // namespace uitest

// A test main whose application carries the switches the configuration manager
// reads (device emulation), with an empty ports directory of its own.
#define XRL_UI_TEST_MAIN(TestObject)                                                                         \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QTemporaryDir portsDir;                                                                              \
        qputenv("XRL_PORTS_DIR", portsDir.path().toLocal8Bit());                                             \
        int appArgc = 2;                                                                                     \
        char nodevice[] = "-nodevice";                                                                       \
        char* appArgv[] = {argv[0], nodevice, nullptr};                                                      \
        chooseInterfaceScaling(appArgc, appArgv);                                                            \
        QApplication app(appArgc, appArgv);                                                                  \
        CQTConfigMgr::instance().initialize();                                                               \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

#include "policy/fields.h"
#include "policy/policy.h"
#include "ui/ruletablemodel.h"
#include "ui/screenfit.h"
#include "ui/xrlconfigtool.h"

#include <QTableView>
#include <QTextEdit>
#include <QWindow>

namespace uitest {

inline RuleTableModel* modelOf(QWidget& window, const char* viewName)
{
    auto* view = window.findChild<QTableView*>(QLatin1String(viewName));
    return view ? qobject_cast<RuleTableModel*>(view->model()) : nullptr;
}

// A cell's text and check state as the table shows them.
inline QString text(const QAbstractItemModel* model, int row, int column)
{
    return model->index(row, column).data(Qt::DisplayRole).toString();
}

// Whether a cell shows anything: a short rule of a file leaves cells empty.
inline bool showsCell(const QAbstractItemModel* model, int row, int column)
{
    const QModelIndex cell = model->index(row, column);
    return cell.data(Qt::DisplayRole).isValid() || cell.data(Qt::CheckStateRole).isValid();
}

inline Qt::CheckState checkState(const QAbstractItemModel* model, int row, int column)
{
    return Qt::CheckState(model->index(row, column).data(Qt::CheckStateRole).toInt());
}

// The title as the window system shows it ("[*]" resolved).
inline QString shownTitle(QWidget& window)
{
    return window.windowHandle() ? window.windowHandle()->title() : QString();
}

inline QString titleFor(const QString& fileName, bool modified)
{
    return fileName + (modified ? QStringLiteral("*") : QString()) +
           QStringLiteral(" - XRL Configuration Tool- Version : 1.2.0.7");
}

// Whether the widget shows whole: not cut by any of the widgets it lies in
// (a scrolling area, the window's edge).
inline bool wholeInWindow(const QWidget* widget)
{
    const QWidget* window = widget->window();
    const QRect own(widget->mapTo(window, QPoint()), widget->size());
    QRect shown = own;
    for (const QWidget* outer = widget->parentWidget(); outer; outer = outer->parentWidget())
        shown &= QRect(outer->mapTo(window, QPoint()), outer->size());
    return shown == own;
}

inline QString logText(QWidget& window, const char* name = "textEditLog")
{
    return window.findChild<QTextEdit*>(QLatin1String(name))->toPlainText();
}

// Every cell of a model: whether it shows anything (a text or a check box),
// its text and its check state.
inline QStringList cells(const QAbstractItemModel* model)
{
    QStringList out;
    for (int c = 0; c < model->columnCount(); ++c)
        out << QStringLiteral("header %1=%2").arg(c).arg(model->headerData(c, Qt::Horizontal).toString());
    for (int r = 0; r < model->rowCount(); ++r) {
        for (int c = 0; c < model->columnCount(); ++c) {
            const QModelIndex cell = model->index(r, c);
            const QVariant shown = cell.data(Qt::DisplayRole);
            const QVariant check = cell.data(Qt::CheckStateRole);
            out << (shown.isValid() || check.isValid() ? QStringLiteral("%1,%2 '%3' %4")
                                                             .arg(r)
                                                             .arg(c)
                                                             .arg(shown.toString())
                                                             .arg(check.isValid() ? check.toInt() : -1)
                                                       : QStringLiteral("%1,%2 none").arg(r).arg(c));
        }
    }
    return out;
}

// A rule as the editor makes it: fields left out are wildcards.
inline policy::Rule makeRule(const QStringList& fields, const QVector<bool>& channels, const QString& description)
{
    policy::Rule rule;
    for (int c = 0; c < policy::kRuleFieldCount; ++c)
        rule.fields << (c < fields.size() ? fields.at(c) : policy::kWildcard);
    rule.channels = channels;
    rule.description = description;
    return rule;
}

inline void appendRule(RuleTableModel* model, const QStringList& fields, const QVector<bool>& channels,
                       const QString& description)
{
    model->appendRule(makeRule(fields, channels, description));
}

} // namespace uitest
