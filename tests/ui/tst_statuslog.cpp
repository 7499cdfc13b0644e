#include "ui/statuslog.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QAbstractTextDocumentLayout>
#include <QTextEdit>
#include <QTextLayout>
#include <cmath>

// The status pane: exact line HTML, colours per level, scrolling, cursor handling.
class TestStatusLog : public QObject
{
    Q_OBJECT

private:
    // A cursor without a selection reports the format of the character before it, hence the step
    // of one: the colour of the character at 0 is read with the cursor at 1.
    static QColor colorAt(QTextEdit& view, int position)
    {
        QTextCursor cursor(view.document());
        cursor.setPosition(position + 1);
        return cursor.charFormat().foreground().color();
    }
    // The month is any three non-blank characters, so the pattern does not insist on English
    // names.
    static QString stampPattern() { return QStringLiteral("\\d\\d-\\S{3}-\\d\\d \\d\\d:\\d\\d:\\d\\d"); }

private slots:
    void lineHtmlIsExact()
    {
        StatusLog log;
        // Day 3, minute 5 and second 9 have one digit each, so the expected 03, 05 and 09 also
        // prove the zero padding.
        const QDateTime when(QDate(2017, 3, 3), QTime(14, 5, 9));
        // Taken from the same date instead of written out, so the expected text follows whatever
        // month name Qt gives here.
        const QString month = when.toString(QStringLiteral("MMM"));
        QCOMPARE(log.formatLine(QStringLiteral("Done"), StatusLog::Info, when),
                 QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
                                "margin-right:10px; -qt-block-indent:0; text-indent:0px;\">"
                                "<font color=\"gray\"> 03-%1-17 14:05:09 </font>"
                                "<font color=\"blue\">Done</font><br></p>")
                     .arg(month));
    }

    // The level is a plain int, so numbers outside 0 to 3 can arrive. The rows 7 and -1 pin the
    // fallback to the colour of Info.
    void levelPicksColour_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("colour");
        QTest::newRow("info-0") << 0 << "blue";
        QTest::newRow("plain-1") << 1 << "black";
        QTest::newRow("warning-2") << 2 << "#C95757";
        QTest::newRow("error-3") << 3 << "firebrick";
        QTest::newRow("unknown-7-as-info") << 7 << "blue";
        QTest::newRow("negative-as-info") << -1 << "blue";
    }
    void levelPicksColour()
    {
        QFETCH(int, level);
        QFETCH(QString, colour);
        StatusLog log;
        const QString html = log.formatLine(QStringLiteral("msg"), level, QDateTime::currentDateTime());
        // Only the end of the line is compared, because the stamp before it holds the current
        // time.
        QVERIFY2(html.endsWith(QStringLiteral("<font color=\"%1\">msg</font><br></p>").arg(colour)),
                 qPrintable(html));
    }

    void writersColourTheMessage_data()
    {
        // The number only selects the method in the test body. A value other than 0 or 2 ends up
        // at writeError, so a row for a new writer needs its own branch there.
        QTest::addColumn<int>("writer");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("writeInfo") << 0 << QColor(Qt::blue);
        QTest::newRow("writeWarning") << 2 << QColor(QStringLiteral("#C95757"));
        QTest::newRow("writeError") << 3 << QColor(QStringLiteral("firebrick"));
    }
    void writersColourTheMessage()
    {
        QFETCH(int, writer);
        QFETCH(QColor, colour);
        QTextEdit view;
        StatusLog log;
        log.setTarget(&view);
        const QString message = QStringLiteral("Done");
        if (writer == 0)
            log.writeInfo(message);
        else if (writer == 2)
            log.writeWarning(message);
        else
            log.writeError(message);

        // HTML drops the stamp's leading blank at the start of a paragraph.
        const QString text = view.toPlainText().trimmed();
        QVERIFY2(QRegularExpression(QStringLiteral("^%1 Done$").arg(stampPattern())).match(text).hasMatch(),
                 qPrintable(text));
        QCOMPARE(colorAt(view, 0), QColor(QStringLiteral("gray")));
        // An index in the trimmed text serves as a document position only because the paragraph
        // starts without a blank; a leading one would shift it.
        QCOMPARE(colorAt(view, text.indexOf(message)), colour);
        QCOMPARE(view.layoutDirection(), Qt::LeftToRight);
    }

    // The message goes into the line as markup: the tags turn into bold text and &amp; into a
    // plain ampersand. Callers with literal < or & in a message have to escape them first.
    void messageIsHtml()
    {
        QTextEdit view;
        StatusLog log;
        log.setTarget(&view);
        log.writeInfo(QStringLiteral("<b>bold</b> &amp; plain"));
        QVERIFY(view.toPlainText().trimmed().endsWith(QStringLiteral(" bold & plain")));
        const int at = view.toPlainText().indexOf(QStringLiteral("bold"));
        QTextCursor cursor(view.document());
        // One past the b of "bold", so that the format read is that of the b itself.
        cursor.setPosition(at + 1);
        QVERIFY(cursor.charFormat().fontWeight() > QFont::Normal);
    }

    void linesAppendAndScrollToEnd()
    {
        QTextEdit view;
        // Far too low for 40 lines, so the view has to scroll. It is also shown, because the
        // checks on the scroll bar and on visible positions need a real layout.
        view.resize(300, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        StatusLog log;
        log.setTarget(&view);
        for (int i = 0; i < 40; ++i)
            log.writeInfo(QStringLiteral("line %1").arg(i));

        // The line break that closes each message can leave empty parts in the plain text;
        // skipping them makes the count one per message.
        const QStringList lines = view.toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 40);
        QVERIFY(lines.first().endsWith(QStringLiteral(" line 0")));
        QVERIFY(lines.last().endsWith(QStringLiteral(" line 39")));
        QVERIFY(view.textCursor().atEnd());
        QVERIFY(view.verticalScrollBar()->value() > 0);
        QVERIFY(view.viewport()->rect().contains(view.cursorRect()));
        QCOMPARE(view.cursorForPosition(QPoint(5, view.viewport()->height() - 25))
                     .block()
                     .text()
                     .trimmed()
                     .section(' ', -2),
                 QStringLiteral("line 39"));
    }

    // The pane keeps its fixed height of 100 and shows whole lines: none is
    // cut at the top, the newest is whole at the bottom, also after scrolling.
    void paneShowsWholeLines_data()
    {
        QTest::addColumn<qreal>("pointSize");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("scrolledBy"); // scroll bar steps up from the end; -1: a drag to the middle
        QTest::newRow("desktop font, many lines") << 0.0 << 12 << 0;
        QTest::newRow("small font") << 7.0 << 12 << 0;
        QTest::newRow("large font") << 13.0 << 12 << 0;
        QTest::newRow("two lines only") << 0.0 << 2 << 0;
        QTest::newRow("scrolled up a step") << 0.0 << 12 << 1;
        QTest::newRow("scroll bar dragged") << 0.0 << 30 << -1;
    }
    void paneShowsWholeLines()
    {
        QFETCH(qreal, pointSize);
        QFETCH(int, lines);
        QFETCH(int, scrolledBy);
        QTextEdit view;
        view.setFixedSize(400, 100);
        if (pointSize > 0) {
            QFont font = view.font();
            font.setPointSizeF(pointSize);
            view.setFont(font);
        }
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        StatusLog log;
        log.setTarget(&view);
        for (int i = 0; i < lines; ++i)
            log.writeInfo(QStringLiteral("line %1").arg(i));
        QScrollBar* bar = view.verticalScrollBar();
        if (scrolledBy > 0) {
            for (int i = 0; i < scrolledBy; ++i)
                bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        } else if (scrolledBy < 0) {
            bar->setValue(bar->maximum() / 2 + 3);
        }
        QCoreApplication::processEvents();

        // Every line of the document where the view shows it.
        int whole = 0;
        QStringList cut;
        QTextDocument* document = view.document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QRectF blockRect = document->documentLayout()->blockBoundingRect(block);
            const QTextLayout* layout = block.layout();
            for (int l = 0; l < layout->lineCount(); ++l) {
                const QTextLine line = layout->lineAt(l);
                const qreal top = blockRect.top() + line.y() - bar->value();
                // Down to the next line's top (a line's box may overlap the next by its leading).
                const qreal pitch = l + 1 < layout->lineCount() ? layout->lineAt(l + 1).y() - line.y() : line.height();
                const qreal bottom = top + pitch;
                if (top < -0.5 && bottom > 0.5)
                    cut << QStringLiteral("line %1 of block %2 at %3").arg(l).arg(block.blockNumber()).arg(top);
                if (top >= -0.5 && bottom <= view.viewport()->height() + 0.5 && !block.text().isEmpty())
                    ++whole;
            }
        }
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
        QCOMPARE(view.height(), 100);
        QVERIFY(whole >= qMin(lines, 3));
        if (scrolledBy == 0) {
            // The newest line is whole at the bottom.
            const QTextCursor newest = document->find(QStringLiteral("line %1").arg(lines - 1));
            QVERIFY(!newest.isNull());
            QVERIFY(view.viewport()->rect().contains(view.cursorRect(newest)));
        }
    }

    void clickedPositionReceivesNextLineThenCursorGoesToEnd()
    {
        QTextEdit view;
        StatusLog log;
        log.setTarget(&view);
        log.writeInfo(QStringLiteral("first"));
        log.writeInfo(QStringLiteral("second"));
        // The user clicks at the start of the view.
        QTextCursor atStart(view.document());
        // textCursor() hands out copies, so the view's own cursor moves only when one is set back.
        view.setTextCursor(atStart);
        log.writeInfo(QStringLiteral("third"));

        const QString text = view.toPlainText();
        // The line is inserted at the view's cursor, here before "first", and not at the end of
        // the document.
        QVERIFY2(text.indexOf(QStringLiteral("third")) < text.indexOf(QStringLiteral("first")),
                 qPrintable(text));
        QVERIFY(view.textCursor().atEnd());
    }

    // A long-lived pane: its lines read and stand as one run of lines however
    // many there are (no blank line, the same distance from each to the next),
    // no paragraph of it grows with the pane (each is laid out anew when a line
    // is added to it), and no undo history keeps a copy of each line.
    void manyLinesKeepTheirLookWithoutGrowingAParagraph_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("colours");    // warnings and errors between the lines
        QTest::addColumn<qreal>("fontAfter"); // the pane's font size set after the lines; 0: kept
        QTest::newRow("one line") << 1 << false << 0.0;
        QTest::newRow("one paragraph full") << 32 << false << 0.0;
        QTest::newRow("one line past a full paragraph") << 33 << false << 0.0;
        QTest::newRow("three hundred lines") << 300 << false << 0.0;
        QTest::newRow("three hundred lines of every level") << 300 << true << 0.0;
        QTest::newRow("a larger font after a hundred lines") << 100 << false << 15.0;
        QTest::newRow("a smaller font after a hundred lines") << 100 << true << 6.5;
    }
    void manyLinesKeepTheirLookWithoutGrowingAParagraph()
    {
        QFETCH(int, lines);
        QFETCH(bool, colours);
        QFETCH(qreal, fontAfter);
        QTextEdit view;
        view.setReadOnly(true);
        view.resize(400, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        StatusLog log;
        log.setTarget(&view);
        for (int i = 0; i < lines; ++i) {
            const QString text = QStringLiteral("line %1").arg(i);
            if (colours && i % 3 == 1)
                log.writeWarning(text);
            else if (colours && i % 3 == 2)
                log.writeError(text);
            else
                log.writeInfo(text);
        }
        if (fontAfter > 0) {
            QFont font = view.font();
            font.setPointSizeF(fontAfter);
            view.setFont(font);
            // The pane measures its paragraphs again once the view has the font: a queued call.
            QCoreApplication::processEvents();
            QCOMPARE(view.document()->defaultFont().pointSizeF(), fontAfter);
        }

        // Line after line, each once, in order, with no empty line between:
        // as the same lines read when all of them are one paragraph.
        QTextEdit oneParagraph;
        for (int i = 0; i < lines; ++i) {
            const int level = colours ? (i % 3 == 1   ? StatusLog::Warning
                                         : i % 3 == 2 ? StatusLog::Error
                                                      : 0)
                                      : 0;
            oneParagraph.moveCursor(QTextCursor::End);
            oneParagraph.insertHtml(
                log.formatLine(QStringLiteral("line %1").arg(i), level, QDateTime::currentDateTime()));
        }
        QCOMPARE(oneParagraph.document()->blockCount(), 1);
        const QRegularExpression stamp(stampPattern());
        QString shown = view.toPlainText();
        QString expected = oneParagraph.toPlainText();
        shown.replace(stamp, QStringLiteral("STAMP"));
        expected.replace(stamp, QStringLiteral("STAMP"));
        QCOMPARE(shown, expected);
        QStringList shownLines = shown.split(QLatin1Char('\n'));
        QCOMPARE(shownLines.takeLast(), QString()); // the break that ends the last line
        QCOMPARE(shownLines.size(), lines);
        for (int i = 0; i < lines; ++i)
            QVERIFY2(shownLines.at(i).endsWith(QStringLiteral("STAMP line %1").arg(i)),
                     qPrintable(shownLines.at(i)));

        // No paragraph holds more than a bounded number of lines.
        QTextDocument* document = view.document();
        int longest = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
            longest = qMax(longest, int(block.text().count(QChar::LineSeparator)));
        QVERIFY2(longest <= 32, qPrintable(QString::number(longest)));
        QCOMPARE(document->blockCount(), qMax(1, (lines + 31) / 32));

        // The same distance from every line's top to the next, across paragraphs.
        QVector<qreal> tops;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QRectF rect = document->documentLayout()->blockBoundingRect(block);
            const QTextLayout* layout = block.layout();
            for (int l = 0; l < layout->lineCount(); ++l) {
                const QTextLine line = layout->lineAt(l);
                if (line.textLength() > 1)
                    tops << rect.top() + line.y();
            }
        }
        QCOMPARE(tops.size(), lines);
        // The distance of the pane's font (after a change of it too). Qt 6
        // lays the lines out on whole pixels, the font's spacing rounded up.
        qreal spacing = QFontMetricsF(view.font()).lineSpacing();
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        spacing = std::ceil(spacing);
#endif
        if (lines > 1)
            QVERIFY2(qAbs((tops.at(1) - tops.at(0)) - spacing) < 0.5,
                     qPrintable(QStringLiteral("%1 against %2").arg(tops.at(1) - tops.at(0)).arg(spacing)));
        for (int i = 2; i < tops.size(); ++i)
            QVERIFY2(qAbs((tops.at(i) - tops.at(i - 1)) - (tops.at(1) - tops.at(0))) < 0.5,
                     qPrintable(QStringLiteral("line %1 at %2, line %3 at %4")
                                    .arg(i - 1)
                                    .arg(tops.at(i - 1))
                                    .arg(i)
                                    .arg(tops.at(i))));

        // Each level keeps its colour at its line's message.
        if (colours) {
            for (int i = 0; i < qMin(lines, 6); ++i) {
                const QString name = i % 3 == 1   ? QStringLiteral("#c95757")
                                     : i % 3 == 2 ? QStringLiteral("#b22222")
                                                  : QStringLiteral("#0000ff");
                const int at = view.toPlainText().indexOf(QStringLiteral("line %1\n").arg(i));
                QVERIFY(at > 0);
                QCOMPARE(colorAt(view, at).name(), name);
            }
        }

        QVERIFY(!document->isUndoAvailable());
        QCOMPARE(document->availableUndoSteps(), 0);
        QVERIFY(view.textCursor().atEnd());
    }

    // Undo stays off for a view whose document is replaced after it became the target.
    void replacedDocumentKeepsNoHistory()
    {
        QTextEdit view;
        StatusLog log;
        log.setTarget(&view);
        log.writeInfo(QStringLiteral("first"));
        QTextDocument replacement;
        QVERIFY(replacement.isUndoRedoEnabled());
        view.setDocument(&replacement);
        log.writeInfo(QStringLiteral("second"));
        log.writeInfo(QStringLiteral("third"));
        QVERIFY(view.toPlainText().contains(QStringLiteral("third")));
        QVERIFY(!replacement.isUndoAvailable());
        QCOMPARE(replacement.availableUndoSteps(), 0);
    }

    // A message written without a target is dropped, not kept for later: the view stays empty when
    // it is attached afterwards.
    void noTargetWritesNothing()
    {
        StatusLog log;
        log.writeError(QStringLiteral("lost"));
        QTextEdit view;
        log.setTarget(&view);
        QVERIFY(view.toPlainText().isEmpty());
    }
};

QTEST_MAIN(TestStatusLog)
#include "tst_statuslog.moc"
