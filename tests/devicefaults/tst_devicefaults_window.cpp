// The window's Process through the same device faults as xrlctl's write, each
// once between the halves and once at the last exchange: the status line's
// level and text, the trail's last write and what the device holds must be
// what the matrix's model predicts. The real window, offscreen, against the
// simulator; one window at a time (the port watcher is process-wide).

#include "../e2e/deviceopssupport.h"
#include "devicefaultfixture.h"
#include "devicefaultmodel.h"

#include "device/auditlog.h"
#include "ui/palettecolours.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cstdio>

using namespace devicefaults;

// Each row takes one point of the shared fault matrix, arms that fault in a simulated device,
// clicks Process in a real window and compares the outcome with what predict() gave. Three results
// are checked: the colour and text of the pane's line, the newest audit entry and the policy block
// left in the device. Step faults are set before the simulator starts, while the re-point case
// pauses it at the chosen exchange and swaps its link under the running window. Every simulator is
// set up before it starts, and the main one runs before the window exists.
class TestDeviceFaultsWindow : public QObject
{
    Q_OBJECT

public:
    explicit TestDeviceFaultsWindow(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;
    // Kept apart from the directory in XRL_PORTS_DIR, so the second simulator's link is not among
    // the window's ports until process() swaps it in.
    QTemporaryDir m_otherPorts;

    static QList<Point> points() { return facePoints(Face::Write); }

    // The level of the last line holding `text`, told by its colour: 0 info, 2 warning, 3 error, -1 none.
    static int levelOf(QTextEdit* pane, const QString& text, QString* line)
    {
        // The pane's text carries no level, so the colours are worked out from the pane's own
        // palette and compared. The search runs from the last block upwards, which makes the
        // newest line win when a text occurs twice.
        const look::StatusColours colours = look::statusColours(pane->palette());
        for (QTextBlock block = pane->document()->lastBlock(); block.isValid(); block = block.previous()) {
            const int at = block.text().indexOf(text);
            if (at < 0)
                continue;
            *line = block.text();
            // A cursor's charFormat() describes the character before it, hence the + 1. For a text
            // found at 11 in a block that starts at 200, the cursor goes to 212 and reports the
            // colour of character 211, the first of the text.
            QTextCursor cursor(block);
            cursor.setPosition(block.position() + at + 1);
            const QColor colour = cursor.charFormat().foreground().color();
            if (colour == QColor(colours.error))
                return StatusLog::Error;
            if (colour == QColor(colours.warning))
                return StatusLog::Warning;
            if (colour == QColor(colours.info))
                return StatusLog::Info;
            *line += QStringLiteral(" (in %1)").arg(colour.name());
            // Also -1, but the line is now filled in and ends with the colour's name, so a failure
            // message tells an unknown colour from a text that was not found, where the line stays
            // as the caller set it.
            return -1;
        }
        return -1;
    }

    static QString trailFile() { return audit::auditFilePath(); }

private slots:
    void initTestCase()
    {
        CQTConfigMgr::setDeviceCom(5);
        QVERIFY(m_otherPorts.isValid());
    }

    void process_data()
    {
        QTest::addColumn<int>("index");
        const QList<Point> list = points();
        // A row carries only an index, and process() builds the list again to look it up, so
        // points() must give the same order each time.
        for (int i = 0; i < list.size(); ++i)
            QTest::newRow(qPrintable(QStringLiteral("window ") + list.at(i).name().mid(6))) << i;
    }

    void process()
    {
        QFETCH(int, index);
        const Point point = points().at(index);
        const Prediction predicted = predict(point);
        const int k = point.exchange;

        SimDevice sim(m_portsDir);
        sim.setChannels(4);
        sim.setNoPeripheral();
        sim.setVerbose(true);
        // The device starts with the old policy, so that an untouched, a half-written and a fully
        // written block can be told apart at the end.
        QVERIFY(sim.preloadPolicyBlock(imageOf(oldPolicy())));
        switch (point.fault) {
        case Fault::Silent:
            sim.addStepFault(k, QStringLiteral("silent"));
            break;
        case Fault::Unplug:
            sim.addStepFault(k, QStringLiteral("unplug"));
            break;
        case Fault::Ack:
            sim.addStepFault(k, QStringLiteral("ack=%1").arg(kFaultAck));
            break;
        case Fault::LatePast:
            sim.addStepFault(k, QStringLiteral("delay=%1").arg(kLatePastMs));
            break;
        case Fault::LateWithin:
            sim.addStepFault(k, QStringLiteral("delay=%1").arg(kLateWithinMs));
            break;
        // Repoint comes here: the simulator halts at exchange k until resume(). A new kind of
        // fault needs a case of its own above, because only the Repoint branch below takes the
        // pause and resumes.
        default:
            QVERIFY(sim.pauseAt(k));
            break;
        }
        SimDevice other(m_otherPorts.path());
        other.setChannels(8);
        other.setNoPeripheral();
        // The second device starts erased, so a write that strays to it would show in the last
        // check.
        QVERIFY(other.preloadPolicyBlock(QByteArray(SimDevice::kPolicyBlockSize, char(0xFF))));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));
        if (point.fault == Fault::Repoint)
            QVERIFY2(other.start(), qPrintable(other.errorOutput()));
        // This test gives the rows no separate trails, so a new entry is recognised by the count
        // having grown.
        const int entriesBefore = audit::readAll(trailFile()).size();

        XRLConfigTool w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 10000);
        const policy::Policy wanted = newPolicy();
        for (const policy::Rule& r : wanted.whiteList)
            e2e::addWhite(w, r.fields, r.channels);
        for (const policy::Rule& r : wanted.blackList)
            e2e::addBlack(w, r.fields);

        // The spy must exist before the click: an operation may end while the click is still being
        // handled, and the later isEmpty() check covers that case.
        QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
        e2e::click(w, "pushButtonProcess");
        if (point.fault == Fault::Repoint) {
            // The window's event loop goes on meanwhile: it commits the write after its inspection.
            QSocketNotifier note(sim.pauseNote(), QSocketNotifier::Read);
            QSignalSpy said(&note, &QSocketNotifier::activated);
            // The pause is asked for before each wait, so one already reached is not missed. The
            // 60 seconds apply to each wait, not to the loop as a whole.
            while (!sim.takePause(k))
                QVERIFY2(said.wait(60000), qPrintable(sim.errorOutput().right(2000)));
            // The new link is made under a spare name and renamed over the old one, so the path
            // exists at every moment. std::rename replaces an existing name, which QFile::rename
            // refuses to do.
            const QString temp = sim.linkPath() + QStringLiteral(".new");
            QVERIFY(QFile::link(QFileInfo(other.linkPath()).canonicalFilePath(), temp));
            QCOMPARE(std::rename(QFile::encodeName(temp).constData(),
                                 QFile::encodeName(sim.linkPath()).constData()),
                     0);
            QVERIFY(sim.resume());
        }
        QVERIFY(!finished.isEmpty() || finished.wait(120000));

        QTextEdit* pane = w.findChild<QTextEdit*>("textEditLog");
        const bool success = predicted.message.isEmpty();
        const QString text = success
                                 ? QStringLiteral("XRL configuration has been successfully loaded to device")
                                 : predicted.message;
        QString line;
        const int level = levelOf(pane, text, &line);
        QVERIFY2(level == (success ? int(StatusLog::Info) : int(StatusLog::Error)),
                 qPrintable(
                     QStringLiteral("predicted %1 \"%2\", found level %3: %4; the pane:\n%5\nsimulator:\n%6")
                         .arg(success ? QStringLiteral("info") : QStringLiteral("error"), text)
                         .arg(level)
                         .arg(line, pane->toPlainText(), sim.errorOutput().right(2000))));
        if (success)
            QVERIFY2(!pane->toPlainText().contains(QStringLiteral("Error")), qPrintable(pane->toPlainText()));

        const QList<audit::Entry> entries = audit::readAll(trailFile());
        // With no new entry the result is "none", so that an earlier row's outcome is not taken
        // for this one's.
        const QString trail =
            entries.size() > entriesBefore ? entries.last().outcome : QStringLiteral("none");
        QCOMPARE(trail, predicted.trail);
        QCOMPARE(entries.last().tool, QStringLiteral("window"));

        // A re-pointed entry leads to the other simulator: ours to remove, or the
        // first simulator's stop would wait for its link to go.
        if (point.fault == Fault::Repoint)
            QFile::remove(sim.linkPath());
        sim.stop();
        other.stop();
        const QByteArray block = sim.policyBlock();
        // Blocks are turned into names so that a mismatch prints words instead of raw bytes.
        const QString holds = block == imageOf(oldPolicy())   ? holdsName(Holds::Old)
                              : block == imageOf(newPolicy()) ? holdsName(Holds::New)
                              : block == halfImage()          ? holdsName(Holds::Half)
                                                              : QStringLiteral("something else");
        QCOMPARE(holds, holdsName(predicted.device));
        if (point.fault == Fault::Repoint) {
            QCOMPARE(other.policyBlock(), QByteArray(SimDevice::kPolicyBlockSize, char(0xFF)));
        }
    }
};

XRL_E2E_TEST_MAIN(TestDeviceFaultsWindow)
#include "tst_devicefaults_window.moc"
