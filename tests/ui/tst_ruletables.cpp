#include "policy/fields.h"
#include "policy/policy.h"
#include "ui/ruletables.h"

#include <QFile>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

using namespace policy;
using namespace ruletables;

// The rule-list models: headers, read-only cells, map columns following the
// channel count, and moving rules.
class tst_PolicyLists : public QObject
{
    Q_OBJECT

private:
    static QStringList headers(const QStandardItemModel& m)
    {
        QStringList out;
        for (int c = 0; c < m.columnCount(); ++c)
            out << m.headerData(c, Qt::Horizontal).toString();
        return out;
    }

    // A white list whose row r maps channel k when bit k-1 of flags[r] is set;
    // the description of row r is "rule r".
    static void fillWhiteList(QStandardItemModel& m, int channels, const QList<int>& flags)
    {
        initRuleListModel(&m, true, channels);
        for (int r = 0; r < flags.size(); ++r) {
            QVector<bool> map;
            for (int k = 0; k < channels; ++k)
                map << bool(flags.at(r) & (1 << k));
            m.appendRow(makeRuleRow({QString::number(r), "*", "*", "*", "*", "*", "*"}, map,
                                    QStringLiteral("rule %1").arg(r)));
        }
    }

    static int flagsOf(const QStandardItemModel& m, int row, int channels)
    {
        int flags = 0;
        for (int k = 0; k < channels; ++k) {
            const QStandardItem* item = m.item(row, ColFirstMap + k);
            if (item && item->checkState() == Qt::Checked)
                flags |= 1 << k;
        }
        return flags;
    }

private slots:
    void headersOfBothLists()
    {
        QStandardItemModel white, black;
        initRuleListModel(&white, true, 4);
        initRuleListModel(&black, false, 4);
        const QStringList fields = {"Class\n[h]", "Subclass\n[h]", "Protocol\n[h]", "VID\n[h]",
                                    "PID\n[h]",   "Device\nBCD [h]", "Serial\nNum[h]"};
        const QStringList whiteHeaders =
            fields + QStringList{"Map\nch1", "Map\nch2", "Map\nch3", "Map\nch4", "Description"};
        QCOMPARE(headers(white), whiteHeaders);
        QCOMPARE(headers(black), fields + QStringList("Description"));
        QCOMPARE(white.rowCount(), 0);
    }

    void initClearsEarlierRowsAndColumns()
    {
        QStandardItemModel white;
        fillWhiteList(white, 8, {0xFF, 0x01});
        initRuleListModel(&white, true, 4);
        QCOMPARE(white.rowCount(), 0);
        QCOMPARE(white.columnCount(), 12);
    }

    void cellsAreReadOnlyAndMapCellsNotUserCheckable()
    {
        QStandardItemModel white;
        fillWhiteList(white, 4, {0x5});
        for (int c = 0; c < white.columnCount(); ++c) {
            const Qt::ItemFlags flags = white.flags(white.index(0, c));
            QVERIFY2(!(flags & Qt::ItemIsEditable), qPrintable(QString::number(c)));
            QVERIFY2(!(flags & Qt::ItemIsUserCheckable), qPrintable(QString::number(c)));
        }
        QCOMPARE(white.data(white.index(0, ColFirstMap), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QCOMPARE(white.data(white.index(0, ColFirstMap + 1), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        QVERIFY(white.data(white.index(0, ColFirstMap), Qt::DisplayRole).toString().isEmpty());
        QCOMPARE(white.data(white.index(0, 11)).toString(), QString("rule 0"));
    }

    void mapColumns_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QList<int>>("flagsBefore");
        QTest::addColumn<QList<int>>("flagsAfter");

        QTest::newRow("8-to-4-keeps-channels-1-4") << 8 << 4 << QList<int>{0xF5, 0x3A} << QList<int>{0x5, 0xA};
        QTest::newRow("4-to-8-adds-unchecked") << 4 << 8 << QList<int>{0xF, 0x9} << QList<int>{0xF, 0x9};
        QTest::newRow("same-count-changes-nothing") << 4 << 4 << QList<int>{0x6} << QList<int>{0x6};
        QTest::newRow("empty-list-8-to-4") << 8 << 4 << QList<int>{} << QList<int>{};
        QTest::newRow("4-to-1") << 4 << 1 << QList<int>{0xE, 0x1} << QList<int>{0x0, 0x1};
    }

    void mapColumns()
    {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QList<int>, flagsBefore);
        QFETCH(QList<int>, flagsAfter);

        QStandardItemModel white;
        QAbstractItemModelTester tester(&white, QAbstractItemModelTester::FailureReportingMode::QtTest);
        fillWhiteList(white, from, flagsBefore);
        updateMapColumns(&white, to);

        QCOMPARE(white.columnCount(), 8 + to);
        QStringList expected = fieldHeaders();
        for (int k = 1; k <= to; ++k)
            expected << mapHeader(k);
        expected << "Description";
        QCOMPARE(headers(white), expected);

        for (int r = 0; r < flagsAfter.size(); ++r) {
            QCOMPARE(flagsOf(white, r, to), flagsAfter.at(r));
            QCOMPARE(white.item(r, 0)->text(), QString::number(r));
            // The description stays last and every map cell has an item.
            QCOMPARE(white.item(r, 7 + to)->text(), QStringLiteral("rule %1").arg(r));
            for (int k = 0; k < to; ++k) {
                QStandardItem* item = white.item(r, ColFirstMap + k);
                QVERIFY(item);
                QVERIFY(!(item->flags() & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable)));
            }
        }
    }

    void moveRow_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("up");
        QTest::addColumn<QString>("order");
        QTest::addColumn<int>("selected");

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

        QStandardItemModel white;
        QAbstractItemModelTester tester(&white, QAbstractItemModelTester::FailureReportingMode::QtTest);
        fillWhiteList(white, 4, {0x1, 0x2, 0x4});
        QSignalSpy removed(&white, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&white, &QAbstractItemModel::rowsInserted);

        QCOMPARE(policy::moveRow(&white, row, up ? MoveDirection::Up : MoveDirection::Down), selected);

        QString actual;
        for (int r = 0; r < white.rowCount(); ++r) {
            actual += white.item(r, 0)->text();
            // The whole row travels: flags and description stay with the rule.
            const int id = white.item(r, 0)->text().toInt();
            QCOMPARE(flagsOf(white, r, 4), 1 << id);
            QCOMPARE(white.item(r, 11)->text(), QStringLiteral("rule %1").arg(id));
        }
        QCOMPARE(actual, order);
        // A move is reported as a removed and an inserted row (it marks the policy modified).
        const bool moved = order != "012";
        QCOMPARE(removed.count(), moved ? 1 : 0);
        QCOMPARE(inserted.count(), moved ? 1 : 0);
    }

    // The window's tables show a policy file's value and give it back unchanged.
    void tablesGiveBackTheValue_data()
    {
        QTest::addColumn<QString>("name");
        for (const char* name : {"empty8", "full8", "odd", "seven", "short8", "small"})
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
        QStandardItemModel white, black;
        toModels(read, &white, &black);
        QCOMPARE(fromModels(&white, &black, read.channelCount), read);
        QCOMPARE(toJson(fromModels(&white, &black, read.channelCount)), savedText);
    }

    void shortRulesShowOnlyWhatTheFileHolds()
    {
        Policy read;
        QString reason;
        QVERIFY(readFile(QStringLiteral(XRL_SOURCE_DIR "/tests/policy/data/short8.xrl"), read, reason));
        QStandardItemModel white, black;
        toModels(read, &white, &black);
        QCOMPARE(white.item(1, 0)->text(), QStringLiteral("04"));
        QVERIFY(!white.item(1, 1));
        QCOMPARE(white.item(1, ColFirstMap)->checkState(), Qt::Checked);
        QVERIFY(!white.item(1, ColFirstMap + 1));
        QCOMPARE(white.item(1, white.columnCount() - 1)->text(), QStringLiteral("short"));
    }

    // A cell missing before a present one keeps the later cells in their columns.
    void missingCellBeforeAPresentOneKeepsItsPlace()
    {
        QStandardItemModel white;
        initRuleListModel(&white, true, 4);
        white.appendRow(makeRuleRow({"1", "2", "3", "4", "5", "6", "7"}, {true, true, false, true}, "d"));
        delete white.takeItem(0, ColVendorId);
        delete white.takeItem(0, ColFirstMap + 1);
        const QList<Rule> rules = rulesFromModel(&white);
        QCOMPARE(rules.size(), 1);
        QCOMPARE(rules.first().fields, (QStringList{"1", "2", "3", "", "5", "6", "7"}));
        QCOMPARE(rules.first().channels, (QVector<bool>{true, false, false, true}));
        QCOMPARE(rules.first().description, QStringLiteral("d"));
    }

    void editingNotifications()
    {
        QStandardItemModel black;
        initRuleListModel(&black, false, 4);
        QSignalSpy inserted(&black, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&black, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&black, &QAbstractItemModel::rowsRemoved);
        black.appendRow(makeRuleRow({"3", "*", "*", "46D", "*", "*", "*"}, {}, "keyboard"));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(black.columnCount(), 8);
        black.setItem(0, 3, makeTextItem("4"));
        QVERIFY(changed.count() >= 1);
        black.removeRow(0);
        QCOMPARE(removed.count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_PolicyLists)
#include "tst_policylists.moc"
