#include "policy/fields.h"
#include "ui/palettecolours.h"
#include "ui/ruletablemodel.h"
#include "ui/ruletableview.h"

#include <QApplication>
#include <QHeaderView>
#include <QtTest>
#include <algorithm>

using namespace policy;

// The rule tables as the window shows them (RuleTableView): the description
// column always reaching the right edge, and the marks of a comparison
// visible in the selected row (checked on the pixels drawn).
class tst_RuleTableView : public QObject
{
    Q_OBJECT

    // What the view's own measure of a column's texts says.
    struct MeasuredView : RuleTableView
    {
        using QTableView::sizeHintForColumn;
    };

private slots:
    // A marked cell of the selected row shows the mark's colour inside a frame
    // of the selection's colour; the row's other cells show the selection.
    void markStaysVisibleInSelectedRow_data()
    {
        QTest::addColumn<bool>("selected");
        QTest::newRow("selected row") << true;
        QTest::newRow("row not selected") << false;
    }
    void markStaysVisibleInSelectedRow()
    {
        QFETCH(bool, selected);
        RuleTableModel model(true, 4);
        model.appendRule({{"03", "*", "*", "046d", "c077", "*", "*"}, {true, false, false, false}, "mouse"});
        model.appendRule({{"08", "*", "*", "0951", "1666", "*", "*"}, {false, true, false, false}, "stick"});
        RuleTableView view;
        view.setModel(&model);
        view.resize(900, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model.mark(0, ColProductId, QStringLiteral("The device holds: c078"));
        if (selected)
            view.selectRow(0);
        view.setFocus();
        QTRY_VERIFY(view.hasFocus());
        const QImage shot = view.viewport()->grab().toImage();
        const QPalette palette = view.palette();
        const QColor mark = look::markBackground(QApplication::palette());
        const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
        const QRect marked = view.visualRect(model.index(0, ColProductId));
        const QRect plain = view.visualRect(model.index(0, ColClass));
        // Above the text, inside the frame.
        const int inside = RuleTableView::kSelectedMarkFramePixels + 1;
        const QPoint markedInside(marked.right() - inside, marked.top() + inside);
        QCOMPARE(shot.pixelColor(markedInside).rgb(), mark.rgb());
        // The frame: the selection's colour at the marked cell's edge when selected, else the mark's.
        const QColor edge = shot.pixelColor(marked.left(), marked.center().y());
        QCOMPARE(edge.rgb(), selected ? highlight.rgb() : mark.rgb());
        // The row's unmarked cells show the selection as the style paints it.
        if (selected)
            QVERIFY(shot.pixelColor(plain.right() - inside, plain.top() + inside).rgb() != mark.rgb());
    }

    // The last column (the description) reaches the view's right edge after
    // every change of the columns: sized to their contents, one inserted.
    void lastColumnFillsTheView_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("width"); // of the view, once changed
        QTest::newRow("columns sized to contents") << "resize" << 1400;
        QTest::newRow("long text then sized to contents") << "long" << 1400;
        QTest::newRow("switched to 8 channels") << "channels" << 1400;
        QTest::newRow("switched to 8 channels, then sized") << "channels-resize" << 1400;
        QTest::newRow("view made narrower") << "resize" << 1000;
        QTest::newRow("view too narrow: the table scrolls") << "channels-resize" << 500;
    }
    void lastColumnFillsTheView()
    {
        QFETCH(QString, change);
        QFETCH(int, width);
        RuleTableModel model(true, 4);
        model.appendRule({{"03", "*", "*", "046d", "c077", "*", "*"}, {true, false, false, false}, "mouse"});
        MeasuredView view;
        view.setModel(&model);
        view.resize(1400, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.resizeColumnsToContents();
        QHeaderView* header = view.horizontalHeader();
        const auto gap = [&] {
            const int last = model.columnCount() - 1;
            return view.viewport()->width() - (header->sectionViewportPosition(last) + header->sectionSize(last));
        };
        QTRY_COMPARE(gap(), 0);

        if (change == QLatin1String("resize")) {
            view.resizeColumnsToContents();
        } else if (change == QLatin1String("long")) {
            model.setRule(0, {{"03", "*", "*", "046d", "c077", "*", "A1B2C3D4E5F6"}, {true, false, false, false},
                              "Logitech USB Optical Mouse"});
            view.resizeColumnsToContents();
        } else if (change.startsWith(QLatin1String("channels"))) {
            model.setChannelCount(8);
            if (change.endsWith(QLatin1String("resize")))
                view.resizeColumnsToContents();
        }
        view.resize(width, 200);
        // Never narrower than its header and text.
        const int last = model.columnCount() - 1;
        const int needed = std::max(header->sectionSizeHint(last), view.sizeHintForColumn(last));
        QTRY_VERIFY(header->sectionSize(last) >= needed);
        int others = 0;
        for (int c = 0; c < last; ++c)
            others += header->sectionSize(c);
        if (others + needed <= view.viewport()->width())
            QTRY_COMPARE(gap(), 0);
        else
            QCOMPARE(width, 500); // only the narrow view scrolls
        QCOMPARE(header->sectionSize(last), std::max(needed, view.viewport()->width() - others));
    }

};

QTEST_MAIN(tst_RuleTableView)
#include "tst_ruletableview.moc"
