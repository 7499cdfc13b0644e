// Renders the screenshots of the administrator's guide (docs/user-guide.md): the
// main window as it opens, with a policy in its lists, after a Process, after an
// Upload and after a Compare, the rule editor editing a rule and filled from the
// device attached to the switch, against the simulated device on COM5.
//
//   xvfb-run -a xrl-docshots OUTPUT_DIR

#include "simdevice.h"

#include "device/devicecontroller.h"
#include "mgr/cqtconfigmgr.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "policy/usbperipheral.h"
#include "ui/ruletablemodel.h"
#include "ui/wlruleeditdialog.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

RuleTableModel* model(XRLConfigTool& w, const char* view)
{
    return qobject_cast<RuleTableModel*>(w.findChild<QTableView*>(view)->model());
}

// Clicks Process or Upload and returns when the window reports its end.
void clickAndWait(XRLConfigTool& w, const char* button)
{
    QEventLoop loop;
    QObject::connect(&w, &XRLConfigTool::operationFinished, &loop, &QEventLoop::quit);
    w.findChild<QPushButton*>(button)->click();
    loop.exec();
}

void settle()
{
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

bool save(QWidget& w, const QString& path)
{
    settle();
    if (!w.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: xrl-docshots OUTPUT_DIR\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QTemporaryDir portsDir, configDir, dataDir;
    qputenv("XRL_PORTS_DIR", portsDir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
    // The writes made here go into an audit trail of their own, not the user's.
    qputenv("XDG_DATA_HOME", dataDir.path().toLocal8Bit());
    int appArgc = 1;
    QApplication app(appArgc, argv);
    CQTConfigMgr::instance().initialize();
    CQTConfigMgr::setDeviceCom(5);

    SimDevice sim(portsDir.path());
    sim.setPeripheral("03:01:02:046d:c52b:1201:LGT-7A21");
    sim.addInterface("03:01:02");
    sim.addInterface("03:00:00");
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errorOutput()));
        return 1;
    }

    XRLConfigTool w;
    w.show();
    settle();
    // The window as it opens: empty lists, the menus, the port found.
    if (!save(w, out + "/screenshot-start.png"))
        return 1;
    model(w, "tableViewWhiteList")
        ->appendRule(policy::Rule{{"3", "1", "2", "046D", "C52B", "*", "*"},
                                  {true, true, false, false},
                                  "Keyboard and mouse receiver"});
    model(w, "tableViewWhiteList")
        ->appendRule(policy::Rule{{"8", "6", "50", "0781", "5567", "*", "1A2B3C4D"},
                                  {false, false, true, false},
                                  "Company USB stick"});
    model(w, "tableViewBlackList")
        ->appendRule(policy::Rule{{"8", "*", "*", "*", "*", "*", "*"}, {}, "Any other mass storage"});
    model(w, "tableViewBlackList")
        ->appendRule(policy::Rule{{"E0", "1", "1", "*", "*", "*", "*"}, {}, "Bluetooth adapters"});
    for (const char* view : {"tableViewWhiteList", "tableViewBlackList"})
        w.findChild<QTableView*>(view)->resizeColumnsToContents();
    // A policy made: both lists filled, nothing written yet.
    if (!save(w, out + "/screenshot-rules.png"))
        return 1;
    DeviceController controller;
    {
        // Edit on the first white-list rule, its device buttons as the window gives them.
        WLRuleEditDialog edit(model(w, "tableViewWhiteList")->rule(0), 4, &w);
        edit.setAttachedDeviceSource(
            [&controller](QString&) { return controller.readAttached(deviceops::DevicePort(5, false)); });
        edit.setComputerDeviceChooser([](QWidget*, UsbPeripheral&) { return false; });
        edit.show();
        if (!save(edit, out + "/screenshot-rule-editor.png"))
            return 1;
        edit.reject();
    }

    clickAndWait(w, "pushButtonProcess");
    if (!save(w, out + "/screenshot-process.png"))
        return 1;

    w.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(1);
    clickAndWait(w, "pushButtonUpload");
    for (const char* view : {"tableViewWhiteList_2", "tableViewBlackList_2"})
        w.findChild<QTableView*>(view)->resizeColumnsToContents();
    if (!save(w, out + "/screenshot-upload.png"))
        return 1;

    // The edited policy drifts from the device: a stick of another make.
    policy::Rule stick = model(w, "tableViewWhiteList")->rule(1);
    stick.fields[policy::ColProductId] = QStringLiteral("5581");
    model(w, "tableViewWhiteList")->setRule(1, stick);
    w.findChild<QPushButton*>("pushButtonCompare")->click();
    w.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(0);
    if (!save(w, out + "/screenshot-compare.png"))
        return 1;

    // A new rule for the receiver plugged into the switch.
    WLRuleEditDialog editor(4, &w);
    QObject::connect(&controller, &DeviceController::attachedRead, &editor, &WLRuleEditDialog::attachedDeviceRead);
    editor.setAttachedDeviceSource(
        [&controller](QString&) { return controller.readAttached(deviceops::DevicePort(5, false)); });
    editor.show();
    {
        QEventLoop loop;
        QObject::connect(&controller, &DeviceController::attachedRead, &loop, &QEventLoop::quit);
        editor.findChild<QPushButton*>("pushButtonFromDevice")->click();
        loop.exec();
    }
    if (!save(editor, out + "/screenshot-from-device.png"))
        return 1;
    editor.reject();
    // Nothing unsaved worth asking about: the window closes without a question.
    w.setWindowModified(false);
    return 0;
}
