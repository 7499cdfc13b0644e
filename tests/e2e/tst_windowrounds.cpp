#include "deviceopssupport.h"

#include <QAbstractItemDelegate>
#include <QItemSelectionModel>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

using namespace e2e;

// A window kept open through rounds of Process and Upload against the
// simulated switch holds no more objects after the twelfth round than after the
// second: the Device Settings tables keep their models, selection models and
// delegates, and the status panes keep their lines and nothing else (no undo
// history, no paragraph that grows with the pane).
class tst_WindowRounds : public QObject
{
    Q_OBJECT

public:
    explicit tst_WindowRounds(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

    struct TableParts
    {
        QAbstractItemModel* model;
        QItemSelectionModel* selection;
        QAbstractItemDelegate* delegate;
        bool operator==(const TableParts& other) const
        {
            return model == other.model && selection == other.selection && delegate == other.delegate;
        }
    };

    static TableParts parts(XRLConfigTool& w, const char* view)
    {
        auto* table = w.findChild<QTableView*>(view);
        return {table->model(), table->selectionModel(), table->itemDelegate()};
    }

    // Process, then Upload, each ending in success.
    static bool round(XRLConfigTool& w)
    {
        if (!clickAndWait(w, "pushButtonProcess") || !clickAndWait(w, "pushButtonUpload"))
            return false;
        return log(w).endsWith(
                   QStringLiteral("XRL configuration has been successfully loaded to device\n")) &&
               log(w, "textEditLog_2")
                   .contains(QStringLiteral("Upload has been successfully loaded from device"));
    }

private slots:
    void init() { CQTConfigMgr::setDeviceCom(5); }

    void roundsLeaveNothingBehindButTheirLines_data()
    {
        QTest::addColumn<int>("whiteRules");
        QTest::addColumn<int>("blackRules");
        QTest::newRow("full lists") << 5 << 5;
        QTest::newRow("one white rule") << 1 << 0;
    }
    void roundsLeaveNothingBehindButTheirLines()
    {
        QFETCH(int, whiteRules);
        QFETCH(int, blackRules);
        SimDevice sim(m_portsDir);
        // Nothing plugged into the switch: Process asks no lock-out question.
        sim.setNoPeripheral();
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.findChild<QPushButton*>("pushButtonProcess")->isEnabled(), 10000);
        for (int r = 0; r < whiteRules; ++r)
            addWhite(w, {"03", "01", "02", "046d", QString::number(r + 1), "*", "*"},
                     {true, false, true, false});
        for (int r = 0; r < blackRules; ++r)
            addBlack(w, {"08", "06", "50", "*", QString::number(r + 1), "*", "*"});

        QVERIFY(round(w));
        QVERIFY(round(w));
        const TableParts white = parts(w, "tableViewWhiteList_2");
        const TableParts black = parts(w, "tableViewBlackList_2");
        const int objects = w.findChildren<QObject*>().size();
        for (int i = 0; i < 10; ++i)
            QVERIFY2(round(w), qPrintable(log(w).right(800) + log(w, "textEditLog_2").right(800)));

        QCOMPARE(model(w, "tableViewWhiteList_2")->rowCount(), whiteRules);
        QCOMPARE(model(w, "tableViewBlackList_2")->rowCount(), blackRules);
        QVERIFY(parts(w, "tableViewWhiteList_2") == white);
        QVERIFY(parts(w, "tableViewBlackList_2") == black);
        QCOMPARE(w.findChildren<QObject*>().size(), objects);

        for (const char* pane : {"textEditLog", "textEditLog_2"}) {
            QTextDocument* document = w.findChild<QTextEdit*>(pane)->document();
            QCOMPARE(document->availableUndoSteps(), 0);
            // Twelve rounds are more lines than one paragraph holds.
            QVERIFY2(document->blockCount() > 1, pane);
            for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
                QVERIFY2(block.text().count(QChar::LineSeparator) <= 32, pane);
        }
        // Every round's lines are kept.
        QCOMPARE(log(w).count(QStringLiteral("XRL configuration has been successfully loaded to device")),
                 12);
        QCOMPARE(
            log(w, "textEditLog_2").count(QStringLiteral("Upload has been successfully loaded from device")),
            12);
    }
};

XRL_E2E_TEST_MAIN(tst_WindowRounds)
#include "tst_windowrounds.moc"
