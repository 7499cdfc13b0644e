// A window left open through many Process-and-Upload rounds, driven through
// its buttons, offscreen, against xrl-device-sim: the heap in use (mallinfo2)
// and the time of a round after the first rounds and after the last. The
// status panes keep every line, so the heap may grow by what their text costs:
// the target is that it grows by no more than the same text costs in
// documents of their own (same paragraphs, pieces and formats, laid out at the
// panes' width), and that the last rounds take as long as the first.
//
//   QT_QPA_PLATFORM=offscreen bench_window_rounds [rounds]     (default 1000)

#include "../tests/support/simdevice.h"
#include "benchhelp.h"

#include "mgr/cqtconfigmgr.h"
#include "policy/policy.h"
#include "ui/ruletablemodel.h"
#include "ui/xrlconfigtool.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The last rounds may take this much longer than the first (a loaded
// machine's noise; a pane or table that slows with its length shows as a
// factor that keeps rising with the rounds).
constexpr double kTimeTolerance = 1.20;
// Rounds measured at each end, and rounds run before the start is measured
// (first uses fill caches: fonts, glyphs, the style's pixmaps, Qt's own pools).
constexpr int kEndRounds = 15;
// Heap the window may take beyond its panes' text: malloc's own rounding and
// caches that fill once (a glyph first drawn, a pixmap of the style).
constexpr double kHeapToleranceBytes = 128 * 1024;
constexpr int kWarmUpRounds = 10;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kOperationTimeoutMs = 60000;

const char kProcessDone[] = "XRL configuration has been successfully loaded to device";
const char kUploadDone[] = "Upload has been successfully loaded from device";

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Allocated from the arenas of every thread, and the large blocks malloc maps on its own.
size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

size_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(sysconf(_SC_PAGESIZE));
}

RuleTableModel* model(XRLConfigTool& w, const char* view)
{
    return qobject_cast<RuleTableModel*>(w.findChild<QTableView*>(view)->model());
}

// The text the pane shows, as its document holds it.
size_t paneTextBytes(const QTextEdit* pane)
{
    return size_t(pane->document()->characterCount()) * sizeof(QChar);
}

// Whether a block from `firstBlock` on holds `text`: the lines this round wrote.
bool wroteSince(const QTextEdit* pane, int firstBlock, const char* text)
{
    for (QTextBlock block = pane->document()->findBlockByNumber(firstBlock); block.isValid();
         block = block.next()) {
        if (block.text().contains(QLatin1String(text)))
            return true;
    }
    return false;
}

// Clicks `button` and returns when the window reports the operation's end and
// the pane holds the line that ends it in success.
bool clickAndWait(XRLConfigTool& w, const char* button, QTextEdit* pane, const char* done)
{
    auto* push = w.findChild<QPushButton*>(button);
    const int firstBlock = std::max(0, pane->document()->blockCount() - 1);
    QEventLoop loop;
    bool finished = false;
    const auto connection = QObject::connect(&w, &XRLConfigTool::operationFinished, &loop, [&]() {
        finished = true;
        loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(kOperationTimeoutMs);
    push->click();
    if (!finished)
        loop.exec();
    QObject::disconnect(connection);
    if (!finished || !wroteSince(pane, firstBlock, done)) {
        std::fprintf(stderr, "%s did not end in success:\n%s\n", button,
                     qPrintable(pane->toPlainText().right(2000)));
        return false;
    }
    return true;
}

struct Sample
{
    size_t heap;
    size_t resident;
    size_t text;
    int logEnd; // characters in each pane
    int log2End;
};

Sample sample(const QTextEdit* log, const QTextEdit* log2)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return {heapInUse(), residentBytes(), paneTextBytes(log) + paneTextBytes(log2),
            log->document()->characterCount(), log2->document()->characterCount()};
}

// What the first `end` characters of a pane cost in a document of their own:
// the same paragraphs with their formats, the same pieces of text with theirs,
// appended piece by piece as the pane got them, laid out at the pane's width.
double textCost(const QTextEdit* pane, int end)
{
    const QTextDocument* source = pane->document();
    const size_t before = heapInUse();
    double cost = 0;
    {
        QTextDocument copy;
        copy.setUndoRedoEnabled(false);
        copy.setDefaultFont(source->defaultFont());
        copy.setTextWidth(source->textWidth());
        copy.setDocumentMargin(source->documentMargin());
        QTextCursor cursor(&copy);
        for (QTextBlock block = source->begin(); block.isValid() && block.position() < end;
             block = block.next()) {
            if (block == source->begin())
                cursor.setBlockFormat(block.blockFormat());
            else
                cursor.insertBlock(block.blockFormat(), block.charFormat());
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                if (fragment.position() >= end)
                    break;
                cursor.insertText(fragment.text().left(end - fragment.position()), fragment.charFormat());
            }
        }
        copy.documentLayout()->documentSize();
        cost = double(heapInUse()) - double(before);
    }
    return cost;
}

double mb(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

} // namespace

const char kHelp[] = "Usage: QT_QPA_PLATFORM=offscreen bench_window_rounds [rounds]\n"
                     "Runs `rounds` Process-and-Upload rounds (default 1000) in one window through its\n"
                     "buttons against xrl-device-sim and compares the heap in use (mallinfo2) and the\n"
                     "time of a round after the first rounds with the same after the last. Target: the\n"
                     "heap grows by at most what the text the status panes gained costs in documents of\n"
                     "its own (+128 KB), and the last rounds' median is within 1.20x the first rounds'.\n"
                     "Prints MET or NOT MET; exit 0 when met, 2 when not, 1 when a run failed.\n";

int main(int argc, char** argv)
{
    if (bench::answeredHelp(argc, argv, kHelp))
        return 0;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private ports directory, settings and data: the user's own stay untouched.
    QTemporaryDir portsDir, configDir, dataDir;
    qputenv("XRL_PORTS_DIR", portsDir.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", configDir.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", dataDir.path().toLocal8Bit());
    int appArgc = 1;
    QApplication app(appArgc, argv);
    CQTConfigMgr::instance().initialize();
    CQTConfigMgr::setDeviceCom(5);

    SimDevice sim(portsDir.path());
    // Nothing plugged into the switch: Process asks no lock-out question.
    sim.setNoPeripheral();
    if (!sim.start()) {
        std::fprintf(stderr, "the simulator did not start: %s\n", qPrintable(sim.errorOutput()));
        return 1;
    }

    XRLConfigTool w;
    w.show();
    RuleTableModel* white = model(w, "tableViewWhiteList");
    RuleTableModel* black = model(w, "tableViewBlackList");
    for (int r = 0; r < 5; ++r) {
        white->appendRule(policy::Rule{
            {"3", "1", "2", "46D", QString::number(r), "*", "SN"}, {true, r % 2 == 0, true, false}, "rule"});
        black->appendRule(policy::Rule{{"8", "6", "50", "*", "*", "*", "*"}, {}, "storage"});
    }
    auto* log = w.findChild<QTextEdit*>("textEditLog");
    auto* log2 = w.findChild<QTextEdit*>("textEditLog_2");
    auto* process = w.findChild<QPushButton*>("pushButtonProcess");
    // The port watcher finds the simulator's link and enables Process.
    const QDeadlineTimer connectDeadline(kConnectTimeoutMs);
    while (!process->isEnabled() && !connectDeadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!process->isEnabled()) {
        std::fprintf(stderr, "the window never saw the simulated device\n");
        return 1;
    }

    const int warmUp = std::min(kWarmUpRounds, std::max(1, rounds / 4));
    const int ends = std::max(1, std::min(kEndRounds, (rounds - warmUp) / 2));
    std::vector<double> times;
    Sample start{};
    QElapsedTimer timer;
    for (int i = 0; i < rounds; ++i) {
        if (i == warmUp)
            start = sample(log, log2);
        timer.start();
        if (!clickAndWait(w, "pushButtonProcess", log, kProcessDone) ||
            !clickAndWait(w, "pushButtonUpload", log2, kUploadDone))
            return 1;
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (model(w, "tableViewWhiteList_2")->rowCount() != 5) {
            std::fprintf(stderr, "Upload filled %d white-list rows, not 5\n",
                         model(w, "tableViewWhiteList_2")->rowCount());
            return 1;
        }
    }
    const Sample end = sample(log, log2);

    const std::vector<double> first(times.begin() + std::min<int>(warmUp, int(times.size()) - 1),
                                    times.begin() + std::min<int>(warmUp + ends, int(times.size())));
    const std::vector<double> last(times.end() - ends, times.end());
    const double firstMs = median(first);
    const double lastMs = median(last);
    const double timeRatio = lastMs / firstMs;
    const double heapGrowth = double(end.heap) - double(start.heap);
    const double textGrowth = double(end.text) - double(start.text);
    // What the panes' text added since the start costs as a document holds it.
    const double textCostGrowth = textCost(log, end.logEnd) - textCost(log, start.logEnd) +
                                  textCost(log2, end.log2End) - textCost(log2, start.log2End);
    const int measured = rounds - warmUp;
    const bool memoryMet = heapGrowth <= textCostGrowth + kHeapToleranceBytes;
    const bool timeMet = timeRatio <= kTimeTolerance;

    std::printf("rounds %d (start measured after %d, %d per end)\n", rounds, warmUp, ends);
    std::printf("heap in use  start %8.2f MB  end %8.2f MB  growth %8.1f KB (%.0f bytes a round)\n",
                mb(start.heap), mb(end.heap), heapGrowth / 1024, measured > 0 ? heapGrowth / measured : 0.0);
    std::printf("pane text    start %8.2f MB  end %8.2f MB  growth %8.1f KB (%.0f bytes a round)\n",
                mb(start.text), mb(end.text), textGrowth / 1024, measured > 0 ? textGrowth / measured : 0.0);
    std::printf("text cost    growth %8.1f KB (%.0f bytes a round; the same text in documents of its own)\n",
                textCostGrowth / 1024, measured > 0 ? textCostGrowth / measured : 0.0);
    std::printf("resident     start %8.2f MB  end %8.2f MB\n", mb(start.resident), mb(end.resident));
    std::printf("memory: heap growth %.1f KB against %.1f KB the panes' text costs (+ %.0f KB): %s\n",
                heapGrowth / 1024, textCostGrowth / 1024, kHeapToleranceBytes / 1024,
                memoryMet ? "MET" : "NOT MET");
    std::printf(
        "time: round median %.1f ms at the start, %.1f ms at the end, ratio %.2f (target <= %.2f): %s\n",
        firstMs, lastMs, timeRatio, kTimeTolerance, timeMet ? "MET" : "NOT MET");
    std::printf("%s\n", memoryMet && timeMet ? "MET" : "NOT MET");
    return memoryMet && timeMet ? 0 : 2;
}
