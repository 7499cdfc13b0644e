/*
 * Checks StatusLog at two levels: the HTML string built by formatLine, with the time passed in by
 * the test, and the text the write methods leave in a QTextEdit handed over through setTarget.
 * Each test builds its own log and view, so no state passes between them. Lines that went through
 * a writer carry the current time and are therefore matched by pattern, position or ending instead
 * of as a whole. Colour and weight are read back from the character formats of the view's
 * document.
 */
#include "ui/statuslog.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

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
