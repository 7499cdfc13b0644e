/*
 * Checks RuleTableModel without any view: its contents are read back through the Qt item model
 * interface and through its own rule calls. Static helpers fill a white list from bit masks and
 * read headers, texts and masks back, so that expected results can be written as short literals.
 * Slots ending in _data supply the rows for the slot of the same name. Each test builds its own
 * models, so the tests share no state and may run in any order. Signal spies count what the model
 * reports, and in some tests a QAbstractItemModelTester watches its structure as well.
 */
#include "policy/fields.h"
#include "policy/policy.h"
#include "ui/ruletablemodel.h"

#include <QFile>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QSignalSpy>
#include <QtTest>

using namespace policy;

// The rule tables (RuleTableModel): headers, read-only cells, map columns
// following the channel count, moving rules, the marks of a comparison, and
// the rules given back exactly as they went in.
class tst_RuleTables : public QObject
{
    Q_OBJECT

private:
    // The number of columns comes from the model itself, so comparing the whole list also checks
    // how many columns there are and in what order.
    static QStringList headers(const RuleTableModel& m)
    {
        QStringList out;
        for (int c = 0; c < m.columnCount(); ++c)
            out << m.headerData(c, Qt::Horizontal).toString();
        return out;
    }

    // A cell without a value and a cell holding an empty text both come back as an empty string;
    // shows() tells the two apart.
    static QString text(const RuleTableModel& m, int row, int column)
    {
        return m.index(row, column).data().toString();
    }

    // Text cells answer to DisplayRole and map cells to CheckStateRole, so either one counts. Only
    // validity matters: an empty text or an unchecked box still counts as shown.
    static bool shows(const RuleTableModel& m, int row, int column)
    {
        const QModelIndex cell = m.index(row, column);
        return cell.data(Qt::DisplayRole).isValid() || cell.data(Qt::CheckStateRole).isValid();
    }

    // A white list whose row r maps channel k when bit k-1 of flags[r] is set;
    // the description of row r is "rule r".
    static void fillWhiteList(RuleTableModel& m, int channels, const QList<int>& flags)
    {
        m.clear();
        // Set before the rows are appended, so that each appended rule has exactly as many flags
        // as the table has map columns.
        m.setChannelCount(channels);
        for (int r = 0; r < flags.size(); ++r) {
            // With 4 channels, flags 0x5 (binary 0101) give the map true, false, true, false. Bits
            // at or above the channel count are ignored.
            QVector<bool> map;
            for (int k = 0; k < channels; ++k)
                map << bool(flags.at(r) & (1 << k));
            // The first field holds the row number the rule was created with, so a rule can still
            // be recognised in column 0 after it has been moved.
            m.appendRule(policy::Rule{
                {QString::number(r), "*", "*", "*", "*", "*", "*"}, map, QStringLiteral("rule %1").arg(r)});
        }
    }

    // The inverse of fillWhiteList. A cell with no check state converts to 0, which equals
    // Qt::Unchecked, so a missing box reads as an unmapped channel; tests that care about the box
    // itself also ask shows().
    static int flagsOf(const RuleTableModel& m, int row, int channels)
    {
        int flags = 0;
        for (int k = 0; k < channels; ++k) {
            if (m.index(row, ColFirstMap + k).data(Qt::CheckStateRole).toInt() == Qt::Checked)
                flags |= 1 << k;
        }
        return flags;
    }

private slots:
    void headersOfBothLists()
    {
        // Both get 4 channels, but the black list is expected to have no map columns: 7 + 4 + 1 =
        // 12 columns against 7 + 1 = 8.
        RuleTableModel white(true, 4), black(false, 4);
        const QStringList fields = {"Class\n[h]", "Subclass\n[h]", "Protocol\n[h]", "VID\n[h]",
                                    "PID\n[h]",   "Device\nBCD [h]", "Serial\nNum[h]"};
        const QStringList whiteHeaders =
            fields + QStringList{"Map\nch1", "Map\nch2", "Map\nch3", "Map\nch4", "Description"};
        QCOMPARE(headers(white), whiteHeaders);
        QCOMPARE(headers(black), fields + QStringList("Description"));
        QCOMPARE(white.rowCount(), 0);
        // Rows are numbered from 1, as the tables always showed them.
        QCOMPARE(white.headerData(0, Qt::Vertical).toInt(), 1);
    }

    void clearRemovesEarlierRowsAndColumns()
    {
        RuleTableModel white(true, 4);
        // Two rows over 7 + 8 + 1 = 16 columns, so that both rows and columns have something to
        // lose.
        fillWhiteList(white, 8, {0xFF, 0x01});
        white.clear();
        white.setChannelCount(4);
        QCOMPARE(white.rowCount(), 0);
        QCOMPARE(white.columnCount(), 12);
    }

    void cellsAreReadOnlyAndMapCellsNotUserCheckable()
    {
        RuleTableModel white(true, 4);
        // 0x5 maps channels 1 and 3, which makes the first map cell checked and the second
        // unchecked.
        fillWhiteList(white, 4, {0x5});
        // Goes over text, map and description columns alike; the column number is the failure
        // message, as the loop would otherwise hide which one failed.
        for (int c = 0; c < white.columnCount(); ++c) {
            const Qt::ItemFlags flags = white.flags(white.index(0, c));
            QVERIFY2(!(flags & Qt::ItemIsEditable), qPrintable(QString::number(c)));
            QVERIFY2(!(flags & Qt::ItemIsUserCheckable), qPrintable(QString::number(c)));
            QVERIFY2(!white.setData(white.index(0, c), QStringLiteral("x")), qPrintable(QString::number(c)));
        }
        QCOMPARE(white.data(white.index(0, ColFirstMap), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(white.data(white.index(0, ColFirstMap + 1), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // A map cell is its box alone, with no text beside it.
        QVERIFY(white.data(white.index(0, ColFirstMap), Qt::DisplayRole).toString().isEmpty());
        // Column 11 is the description: 7 fields and 4 map columns come before it.
        QCOMPARE(white.data(white.index(0, 11)).toString(), QString("rule 0"));
        // Text cells carry no check box.
        QVERIFY(!white.data(white.index(0, 0), Qt::CheckStateRole).isValid());
    }

    // Device Settings: the device keeps no descriptions, the column stays empty.
    void deviceTablesShowNoDescription()
    {
        RuleTableModel white(true, 4);
        white.setShowsDescriptions(false);
        white.setRules(
            {policy::Rule{{"3", "*", "*", "*", "*", "*", "*"}, {true, false, false, false}, "kept?"}});
        QCOMPARE(white.columnCount(), 12);
        // The column itself stays, header included, so the layout is the same 12 columns as with
        // descriptions shown.
        QCOMPARE(white.headerData(11, Qt::Horizontal).toString(), QStringLiteral("Description"));
        QVERIFY(!shows(white, 0, 11));
        // The text is missing from the rule handed back too, not just from the cell.
        QCOMPARE(white.rule(0).description, QString());
        QCOMPARE(text(white, 0, 0), QStringLiteral("3"));
    }

    void mapColumns_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("flagsBefore");
        QTest::addColumn<QList<int>>("flagsAfter");

        // Only the low four bits survive: 0xF5 becomes 0x5 and 0x3A becomes 0xA.
        QTest::newRow("8-to-4-keeps-channels-1-4") << 8 << 4 << QList<int>{0xF5, 0x3A} << QList<int>{0x5, 0xA};
        // The masks stay equal because the added channels 5 to 8 are bits 4 to 7, which must read
        // as 0.
        QTest::newRow("4-to-8-adds-unchecked") << 4 << 8 << QList<int>{0xF, 0x9} << QList<int>{0xF, 0x9};
        QTest::newRow("same-count-changes-nothing") << 4 << 4 << QList<int>{0x6} << QList<int>{0x6};
        // Without rows the loop over the rules does not run, so this case checks the columns and
        // headers only.
        QTest::newRow("empty-list-8-to-4") << 8 << 4 << QList<int>{} << QList<int>{};
        // 0xE has every channel but the first, so nothing of it is left; 0x1 is kept whole.
        QTest::newRow("4-to-1") << 4 << 1 << QList<int>{0xE, 0x1} << QList<int>{0x0, 0x1};
    }

    void mapColumns()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, flagsBefore);
        QFETCH(QList<int>, flagsAfter);

        RuleTableModel white(true, 4);
        // Created before the table is filled, so that it sees each later insertion and removal of
        // rows or columns; an inconsistency fails the test.
        QAbstractItemModelTester tester(&white, QAbstractItemModelTester::FailureReportingMode::QtTest);
        fillWhiteList(white, from, flagsBefore);
        white.setChannelCount(to);

        // The 8 are the seven fields and the description.
        QCOMPARE(white.columnCount(), 8 + to);
        QStringList expected = fieldHeaders();
        // Headers count channels from 1, while the map cells below are offset from ColFirstMap by
        // 0.
        for (int k = 1; k <= to; ++k)
            expected << mapHeader(k);
        expected << "Description";
        QCOMPARE(headers(white), expected);

        for (int r = 0; r < flagsAfter.size(); ++r) {
            QCOMPARE(flagsOf(white, r, to), flagsAfter.at(r));
            QCOMPARE(text(white, r, 0), QString::number(r));
            // The description stays last and every map cell shows its box.
            QCOMPARE(text(white, r, 7 + to), QStringLiteral("rule %1").arg(r));
            // The rule given back follows the new count as well: 8 to 4 leaves four flags, 4 to 8
            // makes eight.
            QCOMPARE(white.rule(r).channels.size(), to);
            for (int k = 0; k < to; ++k) {
                // Needed besides flagsOf, which would take a missing box for an unchecked one.
                QVERIFY(shows(white, r, ColFirstMap + k));
                QVERIFY(!(white.flags(white.index(r, ColFirstMap + k)) &
                          (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)));
            }
        }
    }

    // More channels give every rule new flags (a change of the rules, as the
    // window's modified mark shows); fewer only take columns away.
    void moreChannelsChangeTheRules()
    {
        RuleTableModel white(true, 4);
        fillWhiteList(white, 4, {0x1});
        QSignalSpy changed(&white, &QAbstractItemModel::dataChanged);
        white.setChannelCount(8);
        QCOMPARE(changed.count(), 1);
        // The third argument of dataChanged is the list of roles; it has to name the check state,
        // since that is what the new flags alter.
        QVERIFY(changed.first().at(2).value<QVector<int>>().contains(Qt::CheckStateRole));
        changed.clear();
        white.setChannelCount(4);
        // Going back from 8 to 4 removes columns but must not be reported as changed data.
        QCOMPARE(changed.count(), 0);

        // With no rules there are no flags to add, so the columns grow to 7 + 8 + 1 = 16 without a
        // data change.
        RuleTableModel empty(true, 4);
        QSignalSpy emptyChanged(&empty, &QAbstractItemModel::dataChanged);
        empty.setChannelCount(8);
        QCOMPARE(emptyChanged.count(), 0);
        QCOMPARE(empty.columnCount(), 16);
    }

    void moveRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("up");
        // The first fields read from top to bottom after the move: "102" means that rules 0 and 1
        // have changed places.
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("selected");

        // The result is the row aimed at, even when it lies outside the table: -1 above the top,
        // and 3 below the last of three rows. A caller has to check the range before using it as a
        // row.
        QTest::newRow("top-up-changes-nothing") << 0 << true << "012" << -1;
        QTest::newRow("bottom-down-changes-nothing") << 2 << false << "012" << 3;
        QTest::newRow("middle-up") << 1 << true << "102" << 0;
        QTest::newRow("middle-down") << 1 << false << "021" << 2;
        QTest::newRow("top-down") << 0 << false << "102" << 1;
    }

    void moveRow()
    {
        QFETCH(int, row);
        QFETCH(bool, up);
        QFETCH(QString, order);
        QFETCH(int, selected);

        RuleTableModel white(true, 4);
        QAbstractItemModelTester tester(&white, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Rule r gets the single flag 1 << r, so flags that stayed behind in a move would show up
        // on the wrong rule.
        fillWhiteList(white, 4, {0x1, 0x2, 0x4});
        // Only rule 1 is marked; in the rows that move something, it is always one of the two that
        // change places.
        white.mark(1, 3, QStringLiteral("tip of rule 1"));
        QSignalSpy moved(&white, &QAbstractItemModel::rowsMoved);

        QCOMPARE(white.moveRule(row, up ? RuleTableModel::MoveDirection::Up : RuleTableModel::MoveDirection::Down),
                 selected);

        QString actual;
        for (int r = 0; r < white.rowCount(); ++r) {
            actual += text(white, r, 0);
            // The whole rule travels: flags, description and marks stay with it.
            const int id = text(white, r, 0).toInt();
            // For the order "102" the masks expected from top to bottom are 0x2, 0x1 and 0x4.
            QCOMPARE(flagsOf(white, r, 4), 1 << id);
            QCOMPARE(text(white, r, 11), QStringLiteral("rule %1").arg(id));
            QCOMPARE(white.index(r, 3).data(Qt::ToolTipRole).toString(),
                     id == 1 ? QStringLiteral("tip of rule 1") : QString());
        }
        QCOMPARE(actual, order);
        // A move is reported as a move (it marks the policy modified).
        QCOMPARE(moved.count(), order != "012" ? 1 : 0);
    }

    // The window's tables show a policy file's value and give it back unchanged.
    void tablesGiveBackTheValue_data()
    {
        QTest::addColumn<QString>("name");
        // Each name stands for two files: the policy to read, and the text expected when it is
        // written again.
        for (const char* name : {"empty8", "full8", "seven", "small"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void tablesGiveBackTheValue()
    {
        QFETCH(QString, name);
        const QString dir = QStringLiteral(XRL_SOURCE_DIR "/tests/policy/data/");
        QFile saved(dir + name + QStringLiteral(".saved.xrl"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray savedText = saved.readAll();
        Policy read;
        QString reason;
        QVERIFY2(readFile(dir + name + QStringLiteral(".xrl"), read, reason), qPrintable(reason));
        // The channel count is taken from the file first, so the map columns fit the rules set
        // next.
        RuleTableModel white(true, read.channelCount), black(false, read.channelCount);
        white.setRules(read.whiteList);
        black.setRules(read.blackList);
        Policy shown;
        shown.channelCount = read.channelCount;
        shown.whiteList = white.rules();
        shown.blackList = black.rules();
        QCOMPARE(shown, read);
        // Compares the written form byte for byte, so a difference in spacing or order fails here
        // even when the values are equal.
        QCOMPARE(toJson(shown), savedText);
    }

    void shortRulesShowOnlyWhatTheFileHolds()
    {
        // Rules with fewer cells than columns (files no longer hold them, a
        // model may still be given them).
        Policy read;
        // The first rule fills all its cells; the second has one field of seven and one flag of
        // eight.
        read.channelCount = 8;
        read.whiteList << policy::Rule{{"00", "*", "*", "*", "*", "*", "*"}, QVector<bool>(8, true), "ch1-8"}
                       << policy::Rule{{"04"}, {true}, "short"};
        RuleTableModel white(true, read.channelCount);
        white.setRules(read.whiteList);
        QCOMPARE(text(white, 1, 0), QStringLiteral("04"));
        QVERIFY(!shows(white, 1, 1));
        QCOMPARE(white.index(1, ColFirstMap).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // Asks for the box itself: a missing flag must leave the cell blank, not unchecked.
        QVERIFY(!shows(white, 1, ColFirstMap + 1));
        // The description is found in the last column (7 + 8 = 15) although the rule has far fewer
        // cells before it.
        QCOMPARE(text(white, 1, white.columnCount() - 1), QStringLiteral("short"));
        // A short cell cannot be marked: there is nothing to mark.
        white.mark(1, 1, QStringLiteral("tip"));
        QVERIFY(!white.index(1, 1).data(Qt::ToolTipRole).isValid());
    }

    // An empty text in the middle of a rule keeps the later cells in their columns.
    void emptyFieldKeepsItsPlace()
    {
        RuleTableModel white(true, 4);
        white.appendRule(policy::Rule{{"1", "2", "3", "", "5", "6", "7"}, {true, false, false, true}, "d"});
        // An empty text is still a value, unlike the missing cells of a short rule.
        QVERIFY(shows(white, 0, ColVendorId));
        QCOMPARE(text(white, 0, ColVendorId), QString());
        QCOMPARE(text(white, 0, ColProductId), QStringLiteral("5"));
        const QList<Rule> rules = white.rules();
        QCOMPARE(rules.size(), 1);
        // The empty fourth field has to come back in its place; dropping it would shift "5" into
        // the vendor column.
        QCOMPARE(rules.first().fields, (QStringList{"1", "2", "3", "", "5", "6", "7"}));
        QCOMPARE(rules.first().channels, (QVector<bool>{true, false, false, true}));
        QCOMPARE(rules.first().description, QStringLiteral("d"));
    }

    void editingNotifications()
    {
        RuleTableModel black(false, 4);
        QAbstractItemModelTester tester(&black, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&black, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&black, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&black, &QAbstractItemModel::rowsRemoved);
        black.appendRule(policy::Rule{{"3", "*", "*", "46D", "*", "*", "*"}, {}, "keyboard"});
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(black.columnCount(), 8);
        QVERIFY(black.setRule(0, policy::Rule{{"3", "*", "*", "4", "*", "*", "*"}, {}, "keyboard"}));
        // Counted before the second setRule below, which would add to it.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(text(black, 0, 3), QStringLiteral("4"));
        // A black-list rule keeps no channel flags.
        black.setRule(0, policy::Rule{{"3", "*", "*", "4", "*", "*", "*"}, {true, true}, "keyboard"});
        QVERIFY(black.rule(0).channels.isEmpty());
        // Row 3 does not exist, so the call must return false and remove nothing; the single
        // removal counted below is that of row 0.
        QVERIFY(!black.removeRule(3));
        QVERIFY(black.removeRule(0));
        QCOMPARE(removed.count(), 1);
    }

    // The marks of a comparison: shown, reported as marks only, gone with clearMarks
    // and with a rule written anew.
    void marksAreNotEdits()
    {
        RuleTableModel white(true, 4);
        fillWhiteList(white, 4, {0x1, 0x2});
        QSignalSpy changed(&white, &QAbstractItemModel::dataChanged);
        white.mark(0, 0, QStringLiteral("The device holds: 04"));
        white.mark(1, ColFirstMap, QStringLiteral("The device holds: mapped"));
        QCOMPARE(changed.count(), 2);
        for (const QList<QVariant>& signal : changed) {
            const QVector<int> roles = signal.at(2).value<QVector<int>>();
            // The list must match exactly. These two roles alone let a listener tell a mark from
            // an edit, which touches texts or check states.
            QCOMPARE(roles, (QVector<int>{Qt::BackgroundRole, Qt::ToolTipRole}));
        }
        QCOMPARE(white.index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("The device holds: 04"));
        QVERIFY(white.index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color().isValid());
        // The neighbouring cell has no background, so a mark covers its own cell and not the row.
        QVERIFY(!white.index(0, 1).data(Qt::BackgroundRole).isValid());

        // Writing back the very same rule is enough to drop its marks; the content need not
        // differ.
        white.setRule(1, white.rule(1));
        QVERIFY(!white.index(1, ColFirstMap).data(Qt::ToolTipRole).isValid());
        // Forgets the signals of the two marks and of setRule, so that only those of clearMarks
        // are counted.
        changed.clear();
        white.clearMarks();
        QVERIFY(!white.index(0, 0).data(Qt::ToolTipRole).isValid());
        QVERIFY(!white.index(0, 0).data(Qt::BackgroundRole).isValid());
        // One mark was left, the one at row 0, and clearing it is reported once.
        QCOMPARE(changed.count(), 1);
    }
};

// The tests create no window or widget, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_RuleTables)
#include "tst_ruletables.moc"
