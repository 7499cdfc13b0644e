/*
 * Loads a simulated device with one policy, enters a similar one in the window, then runs Upload
 * and Compare and checks the summary line, the marked cells and a tool tip. The window's policy is
 * the same in every row; only the device's second white rule and the class of its black rule vary.
 * Compare depends on an Upload having been made, its marks must not count as edits, and another
 * Upload must clear them.
 */
#include "deviceopssupport.h"
#include "policy/policydocument.h"

#include <QtTest>

#include <algorithm>

using namespace e2e;

// "Compare with device" after an Upload: the edited policy against the one the
// simulated switch holds, marked cell by cell in both tabs.
class tst_Compare : public QObject
{
    Q_OBJECT

public:
    explicit tst_Compare(const QString& portsDir) : m_portsDir(portsDir) {}

private:
    QString m_portsDir;

    struct Cell
    {
        const char* view;
        int row;
        int column;
    };

    // A cell counts as marked when its model gives a valid background, so unmarked cells must give
    // none. The result runs by table in the order listed, then by row, then by column, and the
    // expected lists must follow the same order. QPoint holds the column as x and the row as y.
    static QList<QPair<QString, QPoint>> markedCells(XRLConfigTool& w)
    {
        QList<QPair<QString, QPoint>> cells;
        for (const char* view : {"tableViewWhiteList", "tableViewBlackList", "tableViewWhiteList_2",
                                 "tableViewBlackList_2"}) {
            RuleTableModel* m = model(w, view);
            for (int r = 0; r < m->rowCount(); ++r)
                for (int c = 0; c < m->columnCount(); ++c)
                    if (m->index(r, c).data(Qt::BackgroundRole).isValid())
                        cells << qMakePair(QString::fromLatin1(view), QPoint(c, r));
        }
        return cells;
    }

private slots:
    void init() { CQTConfigMgr::setDeviceCom(5); }

    void compareWithDevice_data()
    {
        QTest::addColumn<QStringList>("deviceWhite2"); // second white rule of the device, empty: none
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("marked");       // "view row column" of every marked cell
        QTest::addColumn<QString>("tip");              // tooltip of the first marked cell
        QTest::addColumn<QString>("deviceBlackClass"); // class of the device's black-list rule

        // Equal to the second white rule that the test enters in the window.
        const QStringList same{"*", "*", "*", "0781", "5567", "*", "4C53"};
        QTest::newRow("same-policy") << same << "The device holds the edited policy" << QStringList()
                                     << QString() << "8";
        // One field differs, 5568 against 5567, at row 1, column 4. The cell is marked in both
        // tabs, yet the line counts one rule, not two cells.
        QTest::newRow("one-field-differs")
            << QStringList{"*", "*", "*", "0781", "5568", "*", "4C53"} << "The device differs in 1 rule"
            << QStringList{"tableViewWhiteList 1 4", "tableViewWhiteList_2 1 4"} << "The device holds: 5568"
            << "8";
        // The count runs over both lists: one white rule, and the black rule whose class is 9
        // instead of 8. The tip belongs to the first marked cell, so it still tells of 5568.
        QTest::newRow("two-rules-differ")
            << QStringList{"*", "*", "*", "0781", "5568", "*", "4C53"} << "The device differs in 2 rules"
            << QStringList{"tableViewWhiteList 1 4", "tableViewBlackList 0 0", "tableViewWhiteList_2 1 4",
                           "tableViewBlackList_2 0 0"}
            << "The device holds: 5568"
            << "9";
        // The device has no second white rule, so the window's whole row is marked, columns 0 to
        // 11. The device's tab has no such row and therefore no marks.
        QTest::newRow("a-rule-fewer")
            << QStringList() << "The device differs in 1 rule"
            << QStringList{"tableViewWhiteList 1 0", "tableViewWhiteList 1 1",  "tableViewWhiteList 1 2",
                           "tableViewWhiteList 1 3", "tableViewWhiteList 1 4",  "tableViewWhiteList 1 5",
                           "tableViewWhiteList 1 6", "tableViewWhiteList 1 7",  "tableViewWhiteList 1 8",
                           "tableViewWhiteList 1 9", "tableViewWhiteList 1 10", "tableViewWhiteList 1 11"}
            << "The device holds no rule here"
            << "8";
    }

    void compareWithDevice()
    {
        QFETCH(QStringList, deviceWhite2);
        QFETCH(QString, line);
        QFETCH(QStringList, marked);
        QFETCH(QString, tip);
        QFETCH(QString, deviceBlackClass);

        // What the switch holds: the image of a policy like the window's own.
        policy::Policy held;
        held.whiteList << policy::Rule{
            {"3", "1", "2", "46D", "C52B", "*", "SN1"}, {true, false, true, false}, ""};
        // An empty list stands for a device with one white rule only, as in the row
        // "a-rule-fewer".
        if (!deviceWhite2.isEmpty())
            held.whiteList << policy::Rule{deviceWhite2, {false, true, false, false}, ""};
        held.blackList << policy::Rule{{deviceBlackClass, "*", "*", "*", "*", "*", "*"}, {}, ""};
        const PolicyImageBuild build = policy::toImage(held);
        // A policy that cannot be turned into an image would make the rest of the row meaningless.
        QVERIFY(build.ok());

        SimDevice sim(m_portsDir);
        QVERIFY(sim.preloadPolicyBlock(bytes(build.image)));
        QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));

        XRLConfigTool w;
        w.show();
        // The edited policy: the same rules typed differently ("03" for 3),
        // with descriptions the device never keeps.
        addWhite(w, {"03", "01", "02", "046d", "c52b", "*", "SN1"}, {true, false, true, false}, "mouse");
        addWhite(w, {"*", "*", "*", "0781", "5567", "*", "4C53"}, {false, true, false, false}, "stick");
        addBlack(w, {"08", "*", "*", "*", "*", "*", "*"}, "storage");
        // The rules just added count as unsaved changes. Marking the document saved here lets the
        // checks after Compare show that the marks alone change nothing.
        w.document()->markSaved(w.document()->filePath());

        auto* compare = w.findChild<QPushButton*>("pushButtonCompare");
        QVERIFY(compare);
        QVERIFY(!compare->isEnabled()); // nothing uploaded yet
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        QVERIFY2(compare->isEnabled(), qPrintable(log(w, "textEditLog_2")));
        click(w, "pushButtonCompare");

        // The whole line: "1 rule", not "1 rules".
        const QStringList lines = log(w, "textEditLog_2").split(QLatin1Char('\n'));
        // Only the end of a line is compared, which leaves room for whatever the pane puts before
        // the message.
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [&](const QString& l) { return l.trimmed().endsWith(line); }) &&
                     !log(w, "textEditLog_2").contains(line + QLatin1Char('s')),
                 qPrintable(log(w, "textEditLog_2")));
        QStringList got;
        // Turns each point back into "view row column": QPoint(4, 1) in the white list becomes
        // "tableViewWhiteList 1 4".
        for (const auto& cell : markedCells(w))
            got << QStringLiteral("%1 %2 %3").arg(cell.first).arg(cell.second.y()).arg(cell.second.x());
        // The lists must agree in order as well as content, so a surplus mark fails just as a
        // lacking one does.
        QVERIFY2(got == marked, qPrintable(got.join(QLatin1String(", "))));
        if (!marked.isEmpty()) {
            const QStringList first = marked.first().split(' ');
            // Splitting "tableViewWhiteList 1 4" gives the view, row 1 and column 4. Without marks
            // there is no cell to ask, so the tip of the first row is not used.
            QCOMPARE(cellToolTip(w, qPrintable(first.at(0)), first.at(1).toInt(), first.at(2).toInt()), tip);
        }
        // Marks are no edit.
        QVERIFY(!w.document()->isModified());
        QVERIFY(!w.isWindowModified());

        // A new Upload starts from unmarked tables.
        QVERIFY(clickAndWait(w, "pushButtonUpload"));
        // The rows with differences prove the clearing, since the device still holds the same
        // differing policy and only a new Compare may mark it again.
        QVERIFY(markedCells(w).isEmpty());
    }
};

XRL_E2E_TEST_MAIN(tst_Compare)
#include "tst_compare.moc"
