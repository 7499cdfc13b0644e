#pragma once

// Helpers shared by the user-interface tests: a test main that brings up the
// configuration manager the way start-up does, and a driver for modal windows.

#include "cqtconfigmgr.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace uitest {

// Calls action with the next modal widget that is not `ignore`, as soon as it
// shows; gives up after timeoutMs. Returns a flag that tells whether it ran.
inline std::shared_ptr<bool> whenModal(std::function<void(QWidget*)> action,
                                       QWidget* ignore = nullptr, int timeoutMs = 5000)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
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

} // namespace uitest

// A test main whose application carries the switches the configuration manager
// reads (device emulation), with an empty ports directory of its own.
#define XRL_UI_TEST_MAIN(TestObject)                                                       \
    int main(int argc, char** argv)                                                        \
    {                                                                                      \
        QTemporaryDir portsDir;                                                            \
        qputenv("XRL_PORTS_DIR", portsDir.path().toLocal8Bit());                           \
        int appArgc = 2;                                                                   \
        char nodevice[] = "-nodevice";                                                     \
        char* appArgv[] = {argv[0], nodevice, nullptr};                                    \
        QApplication app(appArgc, appArgv);                                                \
        CQTConfigMgr::instance().initialize();                                             \
        TestObject tc;                                                                     \
        QTEST_SET_MAIN_SOURCE_PATH                                                         \
        return QTest::qExec(&tc, argc, argv);                                              \
    }
