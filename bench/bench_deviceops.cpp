// Process and Upload as a user runs them: the main window's own slots,
// offscreen, against xrl-device-sim. Prints the median of each against the
// floor of the protocol's own waits: Upload makes 19 GET_DATA exchanges (16
// for the image, 3 for the connected-device report) with a 10 ms pause each;
// Process makes 2 GET_INFO exchanges, reads what the device holds for the
// backup (16 GET_DATA) and the attached device for the lock-out check (3
// GET_DATA), writes 2 PROD_SET_DATA (no pause: the acknowledgement is read as
// soon as it arrives) and reads the image back (16 GET_DATA): 37 pauses of 10 ms.
//
//   QT_QPA_PLATFORM=offscreen bench_deviceops [rounds]     (default 15 rounds)

#include "../tests/support/simdevice.h"
#include "benchhelp.h"

#include "mgr/cqtconfigmgr.h"
#include "policy/fields.h"
#include "policy/policy.h"
#include "ui/ruletablemodel.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kUploadFloorMs = 19 * 10;
// The hardware check, the backup read, the lock-out check, the read-back.
constexpr double kProcessFloorMs = 2 * 10 + 16 * 10 + 3 * 10 + 16 * 10;
constexpr double kTarget = 1.3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

RuleTableModel* model(XRLConfigTool& w, const char* view)
{
    return qobject_cast<RuleTableModel*>(w.findChild<QTableView*>(view)->model());
}

// Starts Process or Upload and returns when the window reports its end.
void runOperation(XRLConfigTool& w, const char* slot)
{
    QEventLoop loop;
    QObject::connect(&w, &XRLConfigTool::operationFinished, &loop, &QEventLoop::quit);
    QMetaObject::invokeMethod(&w, slot);
    loop.exec();
}

bool report(const char* what, const std::vector<double>& ms, double floorMs)
{
    const double m = median(ms);
    const double ratio = m / floorMs;
    std::printf("%-8s median %7.1f ms over %zu runs, floor %5.1f ms, ratio %.2f (target <= %.2f)%s\n", what, m,
                ms.size(), floorMs, ratio, kTarget, ratio <= kTarget ? "" : "  ABOVE TARGET");
    return ratio <= kTarget;
}

} // namespace

const char kHelp[] = "Usage: QT_QPA_PLATFORM=offscreen bench_deviceops [rounds]\n"
                     "Times the window's Process and Upload against xrl-device-sim, `rounds` times\n"
                     "each (default 15), against the floor of the protocol's own waits. Exit 0 when\n"
                     "the targets are met, 2 when not, 1 when a run failed.\n";

int main(int argc, char** argv)
{
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private ports directory and settings: the user's own stay untouched.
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
    // Nothing plugged into the switch: Process asks nothing before it writes.
    sim.setNoPeripheral();
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errorOutput()));
        return 1;
    }

    XRLConfigTool w;
    w.show();
    QApplication::processEvents();
    RuleTableModel* white = model(w, "tableViewWhiteList");
    RuleTableModel* black = model(w, "tableViewBlackList");
    for (int r = 0; r < 5; ++r) {
        white->appendRule(policy::Rule{
            {"3", "1", "2", "46D", QString::number(r), "*", "SN"}, {true, r % 2 == 0, true, false}, "rule"});
        black->appendRule(policy::Rule{{"8", "6", "50", "*", "*", "*", "*"}, {}, "storage"});
    }
    auto* log = w.findChild<QTextEdit*>("textEditLog");
    auto* log2 = w.findChild<QTextEdit*>("textEditLog_2");

    std::vector<double> process, upload;
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        log->clear();
        timer.start();
        runOperation(w, "onProcessClicked");
        process.push_back(timer.nsecsElapsed() / 1e6);
        if (!log->toPlainText().contains("successfully loaded to device")) {
            std::fprintf(stderr, "Process failed: %s\n", qPrintable(log->toPlainText()));
            return 1;
        }

        log2->clear();
        timer.start();
        runOperation(w, "onUploadClicked");
        upload.push_back(timer.nsecsElapsed() / 1e6);
        if (model(w, "tableViewWhiteList_2")->rowCount() != 5) {
            std::fprintf(stderr, "Upload failed: %s\n", qPrintable(log2->toPlainText()));
            return 1;
        }
    }

    const bool processOk = report("Process", process, kProcessFloorMs);
    const bool uploadOk = report("Upload", upload, kUploadFloorMs);
    return processOk && uploadOk ? 0 : 2;
}
