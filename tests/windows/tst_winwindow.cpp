// The window of the Windows build under Wine: the port list, Process and
// Upload against xrl-device-sim behind a Wine COM port, and the port list
// following a port that appears and disappears in SERIALCOMM.

#include "winsimenv.h"
#include "platform/threadexit.h"

#include "mgr/cqtconfigmgr.h"
#include "policy/policy.h"
#include "policy/policyimage.h"
#include "ui/ruletablemodel.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTextEdit>

namespace {

// The view name must be that of a table in the window, because the result of findChild is used
// unchecked. The cast gives null when the table holds some other kind of model.
RuleTableModel* model(XRLConfigTool& w, const char* view)
{
    return qobject_cast<RuleTableModel*>(w.findChild<QTableView*>(view)->model());
}

// Returns true once operationFinished has been emitted for this click, false if that takes longer
// than the timeout.
bool clickAndWait(XRLConfigTool& w, const char* button, int timeoutMs = 30000)
{
    // The spy has to exist before the click, or a signal emitted while the click is still being
    // handled would go uncounted.
    QSignalSpy finished(&w, &XRLConfigTool::operationFinished);
    QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
    // wait() only counts a further emission, so a signal that already came during the click is
    // looked for first; otherwise the call would sit out the whole timeout and report failure.
    return !finished.isEmpty() || finished.wait(timeoutMs);
}

// False covers a reg.exe that did not start, ran past 30 seconds, crashed or returned a non-zero
// code.
bool runReg(const QStringList& arguments)
{
    QProcess reg;
    reg.start(QStringLiteral("reg.exe"), arguments);
    return reg.waitForFinished(30000) && reg.exitStatus() == QProcess::NormalExit && reg.exitCode() == 0;
}

QStringList comboItems(QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class TestWinWindow : public QObject
{
    Q_OBJECT

private:
    // Stays 0 until initTestCase has found a port; the tests build the COM names they look for
    // from it.
    int m_port = 0;

private slots:
    // Qt Test runs this before the tests, and a failure here keeps them from running, so they can
    // rely on m_port being above 0.
    void initTestCase()
    {
        m_port = winsim::mainPort();
        QVERIFY2(m_port > 0, "XRL_WIN_PORT is not set: run through scripts/test-windows");
        CQTConfigMgr::setDeviceCom(m_port);
    }

    void processThenUpload()
    {
        XRLConfigTool w;
        w.show();
        auto* combo = w.findChild<QComboBox*>("comboBoxPort");
        // The " (" after the number ends the match: with port 5, "COM5 (" is not found in an entry
        // for COM55.
        QTRY_VERIFY_WITH_TIMEOUT(comboItems(combo).join('|').contains(QStringLiteral("COM%1 (").arg(m_port)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 10000);
        // Eight channels, to match the eight flags in each white list rule below.
        w.findChild<QComboBox*>("comboBoxChannelCount")->setCurrentText("8");

        // The attached stick (class 08) stays admitted: no lock-out question.
        model(w, "tableViewWhiteList")
            ->appendRule(
                policy::Rule{{"08", "06", "50", "0781", "5567", "*", "*"}, QVector<bool>(8, true), "stick"});
        // The flags are mixed, on for the first, third and eighth channel only, so that a shifted
        // or reversed channel order would show in the image comparison.
        model(w, "tableViewWhiteList")
            ->appendRule(policy::Rule{{"03", "01", "02", "046d", "c52b", "*", "ABC"},
                                      {true, false, true, false, false, false, false, true},
                                      "mouse"});
        model(w, "tableViewBlackList")
            ->appendRule(policy::Rule{{"09", "*", "*", "*", "*", "*", "*"}, {}, "hubs"});
        // Taken before Process is clicked: the expected image is built here directly from the
        // edited rules, and the same policy is compared with what Upload reads back.
        const policy::Policy edited = w.editedPolicy();
        const PolicyImageBuild expected = policy::toImage(edited);
        QVERIFY(expected.ok());

        QVERIFY(clickAndWait(w, "pushButtonProcess"));
        const QString log = w.findChild<QTextEdit*>("textEditLog")->toPlainText();
        const QByteArray image(reinterpret_cast<const char*>(expected.image.data()), kPolicyImageSize);
        // The simulator's flash, as it keeps it on the Linux side.
        QCOMPARE(winsim::waitForMemory(m_port, image), image);
        // Leaving out the first letter catches both "Error" and "error".
        QVERIFY2(!log.contains(QLatin1String("rror")), qPrintable(log));
        // The backup line names the file as Windows writes it: backslashes, single.
        const QString keptIn = QStringLiteral("The policy the device held before is kept in ");
        const int at = log.indexOf(keptIn);
        QVERIFY2(at >= 0, qPrintable(log));
        // Skips the phrase itself and keeps the text up to the next line break, which leaves just
        // the path.
        const QString backup = log.mid(at + keptIn.size()).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(backup.startsWith(QLatin1String("C:\\")) && !backup.contains(QLatin1Char('/')) &&
                     !backup.contains(QLatin1String("\\\\")),
                 qPrintable(backup));
        QVERIFY2(QFileInfo::exists(backup), qPrintable(backup));

        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        const QString report = w.findChild<QTextEdit*>("textEditLog_2")->toPlainText();
        QVERIFY2(report.contains("Upload has been successfully loaded from device"), qPrintable(report));
        QVERIFY(report.contains(" Vendor ID: 781 Product ID: 5567") || report.contains("Vendor ID: 781"));
        // Two and one are the numbers of rules appended to the white and black lists above; the
        // tables ending in _2 show what came from the device.
        QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), 2);
        QCOMPARE(model(w, "tableViewBlackList_2")->rowCount(), 1);
        // An empty result means that no difference was found between the edited policy and the one
        // read back.
        QVERIFY(policy::compare(edited, w.devicePolicy()).isEmpty());
    }

    // The table xrlctl.exe's check goes through too (check_xrlctl.py): a path
    // in any Windows spelling is shown with single backslashes in the lines
    // of a save, an open and an open that failed.
    void pathsShownAsWindowsWritesThem_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("exists");
        const QString samples = qEnvironmentVariable("XRL_WIN_SAMPLES");
        QVERIFY2(!samples.isEmpty(), "XRL_WIN_SAMPLES is not set: run through scripts/test-windows");
        QFile table(QDir::fromNativeSeparators(samples) + QStringLiteral("/shown-paths.json"));
        QVERIFY2(table.open(QIODevice::ReadOnly), qPrintable(table.fileName()));
        const QJsonArray rows = QJsonDocument::fromJson(table.readAll()).object().value("rows").toArray();
        // Unparsable JSON or a missing "rows" member also ends up as an empty array, so both are
        // caught here.
        QVERIFY(!rows.isEmpty());
        for (const QJsonValue& value : rows) {
            const QJsonObject row = value.toObject();
            // The same folder name goes into the given and the shown path, so the two still name
            // one file after the replacement.
            const auto fill = [](QString text) { return text.replace("{dir}", "xrl-shown-paths-window"); };
            QTest::newRow(qPrintable(row.value("name").toString()))
                << fill(row.value("given").toString()) << fill(row.value("shown").toString())
                << row.value("exists").toBool();
        }
    }

    void pathsShownAsWindowsWritesThem()
    {
        QFETCH(QString, given);
        QFETCH(QString, shown);
        QFETCH(bool, exists);
        XRLConfigTool w;
        auto* logView = w.findChild<QTextEdit*>("textEditLog");
        // Marks where the log ends now, so that the checks below see only the lines added by this
        // row's save and open.
        const int before = logView->toPlainText().size();
        if (exists) {
            // The folder is made first so that the save cannot fail merely for want of it.
            QVERIFY(QDir().mkpath(QFileInfo(given).absolutePath()));
            QVERIFY(w.savePolicy(given));
            QVERIFY(w.loadPolicy(given));
        } else {
            QVERIFY(!QFileInfo::exists(given));
            QVERIFY(!w.loadPolicy(given));
        }
        const QString log = logView->toPlainText().mid(before);
        if (exists) {
            // The message is matched letter for letter, its spelling included, so a change to the
            // window's wording has to be made here as well.
            QVERIFY2(log.contains(QStringLiteral("File %1 saved successfuly").arg(shown)), qPrintable(log));
            QVERIFY2(log.contains(QStringLiteral("File %1 openned successfuly").arg(shown)), qPrintable(log));
        } else {
            QVERIFY2(log.contains(QStringLiteral("File %1 failed to open").arg(shown)), qPrintable(log));
        }
        QVERIFY2(!log.contains(QLatin1Char('/')) && !log.contains(QLatin1String("\\\\")), qPrintable(log));
    }

    void portListFollowsTheRegistry()
    {
        XRLConfigTool w;
        w.show();
        auto* combo = w.findChild<QComboBox*>("comboBoxPort");
        // A number 50 above the simulator's port, for example COM55 for COM5, so the two names
        // cannot be confused.
        const QString name = QStringLiteral("COM%1").arg(m_port + 50);
        // Waiting for the real port first shows that the list has been filled; without that, the
        // absence check on the next line could pass on an empty list.
        QTRY_VERIFY_WITH_TIMEOUT(comboItems(combo).join('|').contains(QStringLiteral("COM%1 (").arg(m_port)), 10000);
        QVERIFY(!comboItems(combo).join('|').contains(name + " ("));
        // The /f switch stops reg.exe from asking before it overwrites an existing value, a
        // question nobody would answer here.
        QVERIFY(runReg({"add", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v", "\\Device\\XrlWindowTest", "/t",
                        "REG_SZ", "/d", name, "/f"}));
        QTRY_VERIFY_WITH_TIMEOUT(comboItems(combo).join('|').contains(name + " ("), 10000);
        QVERIFY(runReg({"delete", "HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM", "/v", "\\Device\\XrlWindowTest", "/f"}));
        QTRY_VERIFY_WITH_TIMEOUT(!comboItems(combo).join('|').contains(name + " ("), 10000);
        // The selected device stays connected throughout.
        QVERIFY(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled());
    }
};

int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    // Headless under Wine (which does not pass QT_* variables from Linux).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt picks its platform plugin while this object is constructed, so QT_QPA_PLATFORM has to be
    // set by now.
    QApplication app(argc, argv);
    CQTConfigMgr::instance().initialize();
    TestWinWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winwindow.moc"
