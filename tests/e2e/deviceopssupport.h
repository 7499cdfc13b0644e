#pragma once

// Shared pieces of the end-to-end tests: the real main window driven against
// the device simulator on a pseudo-terminal.

#include "mgr/cqtconfigmgr.h"
#include "policy/policyimage.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "ui/ruletablemodel.h"
#include "ui/xrlconfigtool.h"

#include "../support/simdevice.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

namespace e2e {

inline RuleTableModel* model(XRLConfigTool& w, const char* view)
{
    return qobject_cast<RuleTableModel*>(w.findChild<QTableView*>(view)->model());
}

// A cell's text, check state and tool tip as the table shows them.
inline QString cellText(XRLConfigTool& w, const char* view, int row, int column)
{
    return model(w, view)->index(row, column).data(Qt::DisplayRole).toString();
}

inline QString cellToolTip(XRLConfigTool& w, const char* view, int row, int column)
{
    return model(w, view)->index(row, column).data(Qt::ToolTipRole).toString();
}

inline QString log(XRLConfigTool& w, const char* edit = "textEditLog")
{
    return w.findChild<QTextEdit*>(edit)->toPlainText();
}

inline void click(XRLConfigTool& w, const char* button)
{
    QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
}

// The status text label of the status bar (the other permanent label shows the LED).
inline QLabel* statusText(XRLConfigTool& w)
{
    for (QLabel* label : w.statusBar()->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            return label;
    }
    return nullptr;
}

inline QLabel* statusLed(XRLConfigTool& w)
{
    for (QLabel* label : w.statusBar()->findChildren<QLabel*>()) {
        if (!label->pixmap(Qt::ReturnByValue).isNull())
            return label;
    }
    return nullptr;
}

inline void addWhite(XRLConfigTool& w, const QStringList& fields, const QVector<bool>& channels,
                     const QString& description = QStringLiteral("w"))
{
    model(w, "tableViewWhiteList")->appendRule(policy::Rule{fields, channels, description});
}

inline void addBlack(XRLConfigTool& w, const QStringList& fields, const QString& description = QStringLiteral("b"))
{
    model(w, "tableViewBlackList")->appendRule(policy::Rule{fields, {}, description});
}

// Clicks a button that starts Process or Upload and waits until it has ended.
inline bool clickAndWait(XRLConfigTool& w, const char* button, int timeoutMs = 30000)
{
    QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
    click(w, button);
    return !finished.isEmpty() || finished.wait(timeoutMs);
}

inline QByteArray bytes(const PolicyImage& image)
{
    return QByteArray(reinterpret_cast<const char*>(image.data()), int(image.size()));
}

} // namespace e2e

// A test main with one ports directory for the whole program (the port watcher
// is process-wide), the configuration manager started as the tool starts it,
// and extra switches for the application (such as -nodevice).
#define XRL_E2E_TEST_MAIN(TestObject, ...)                                                                   \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        QTemporaryDir portsDir;                                                                              \
        qputenv("XRL_PORTS_DIR", portsDir.path().toLocal8Bit());                                             \
        QByteArrayList extra = {__VA_ARGS__};                                                                \
        QVector<char*> appArgv {argv[0]};                                                                    \
        for (QByteArray& a : extra)                                                                          \
            appArgv << a.data();                                                                             \
        int appArgc = appArgv.size();                                                                        \
        appArgv << nullptr;                                                                                  \
        QApplication app(appArgc, appArgv.data());                                                           \
        CQTConfigMgr::instance().initialize();                                                               \
        TestObject tc(portsDir.path());                                                                      \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }
