// Help > User guide as a reader uses it: the real window opens the guide the
// build placed beside the program (docs/user-guide.md), its contents pane lists
// the guide's headings as the Markdown file writes them and a click scrolls
// there, and the search field finds a word forwards, backwards and round the
// end, or says it is not there.

#include "uitestsupport.h"

#include "ui/commandline.h"
#include "ui/userguidewindow.h"
#include "ui/xrlconfigtool.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Serves two scales: markdownHeadings() fills level with the number of "#" signs, from 1, while
// collect() fills it with a depth in the tree, from 0. Whoever compares the two has to shift one
// of them by one.
struct Heading
{
    int level = 0;
    QString text;
};

// The headings of a Markdown file, read from the file itself: "#" lines
// outside fenced blocks, inline code marks left out as the window shows them.
QList<Heading> markdownHeadings(const QString& path)
{
    QFile file(path);
    // An unreadable file gives an empty list, not a failure here, so each caller must check that
    // the headings it needs are there.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Heading> headings;
    bool fenced = false;
    // The lazy capture leaves closing "#" signs and trailing space out of the text, a carriage
    // return included, as the split below is at line feeds alone. "## Windows ##" gives two signs
    // and "Windows"; "#Windows", with no space after the sign, is no heading.
    static const QRegularExpression heading(QStringLiteral("^(#{1,6})\\s+(.*?)\\s*#*\\s*$"));
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // A line that starts with three backticks opens a block or closes it. The state must
        // change before headings are looked at, or a shell comment such as "# make" inside a block
        // would count as one.
        if (line.startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        const QRegularExpressionMatch match = heading.match(line);
        if (fenced || !match.hasMatch())
            continue;
        QString text = match.captured(2);
        text.remove(QLatin1Char('`'));
        headings.append({int(match.captured(1).size()), text});
    }
    return headings;
}

// The contents pane's items in reading order, each with its depth.
void collect(QTreeWidgetItem* item, int depth, QList<Heading>& out)
{
    // The item goes in before its children, so the list comes out in the order of the headings in
    // the file and can be compared with it index by index.
    out.append({depth, item->text(0)});
    for (int i = 0; i < item->childCount(); ++i)
        collect(item->child(i), depth + 1, out);
}

// Where `word` stands in the document, in cursor positions, case ignored.
QList<int> occurrences(QTextDocument* document, const QString& word)
{
    QList<int> at;
    // The raw text has one character for each cursor position, the separators between blocks
    // included, so an index found here can be compared directly with selectionStart() of a cursor.
    const QString raw = document->toRawText();
    for (int i = raw.indexOf(word, 0, Qt::CaseInsensitive); i >= 0;
         i = raw.indexOf(word, i + 1, Qt::CaseInsensitive))
        at << i;
    return at;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row. So a row starts
// with a new window and a guide that no earlier row has scrolled, searched or switched to another
// document.
class TestUserGuide : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_window = std::make_unique<XRLConfigTool>();
        m_window->show();
        auto* action = m_window->findChild<QAction*>(QStringLiteral("actionUserGuide"));
        QVERIFY(action);
        action->trigger();
        // The guide is found among the main window's child objects, so the main window owns it and
        // m_guide only borrows it. The lookup comes after the trigger, which is what opens the
        // guide.
        m_guide = m_window->findChild<UserGuideWindow*>(QStringLiteral("userGuideWindow"));
        QVERIFY(m_guide);
        // The tests below click at positions and ask what is visible, which means something only
        // once the guide is laid out on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(m_guide));
    }
    void cleanup()
    {
        uitest::cancelPendingModalDrivers();
        // Cleared first, because the reset of m_window deletes the guide along with its parent and
        // would leave this pointer dangling.
        m_guide = nullptr;
        m_window.reset();
    }

    void theGuideIsTheAdministratorsGuide();
    void contentsListTheGuidesHeadings();
    void aHeadingClickedScrollsThere_data();
    void aHeadingClickedScrollsThere();
    void searchFindsAWord_data();
    void searchFindsAWord();
    void aLinkToAnotherGuideShowsItHere();
    void windowsReadersMeetTheirSectionFirst_data();
    void windowsReadersMeetTheirSectionFirst();
    void theGuideInWindowsOrderKeepsEverySection();
    void guideSwitch_data();
    void guideSwitch();

private:
    // Looked up anew on each call and null when there is no such tree, so a test that goes on to
    // use it should check the pointer first.
    QTreeWidget* contents() const { return m_guide->findChild<QTreeWidget*>(QStringLiteral("guideContents")); }

    std::unique_ptr<XRLConfigTool> m_window;
    UserGuideWindow* m_guide = nullptr;
};

// Compares the copy the program opened with the file in the source tree. Only the file name of the
// path is checked, since the folder depends on where the program was built.
void TestUserGuide::theGuideIsTheAdministratorsGuide()
{
    QCOMPARE(QFileInfo(XRLConfigTool::userGuidePath()).fileName(), QStringLiteral("user-guide.md"));
    const QList<Heading> headings = markdownHeadings(QStringLiteral(XRL_SOURCE_DIR "/docs/user-guide.md"));
    QVERIFY(!headings.isEmpty());
    // The document's first block must be the first heading, so text placed above the title would
    // fail here.
    QCOMPARE(m_guide->browser()->document()->begin().text(), headings.first().text);
}

void TestUserGuide::contentsListTheGuidesHeadings()
{
    const QList<Heading> expected = markdownHeadings(QStringLiteral(XRL_SOURCE_DIR "/docs/user-guide.md"));
    // The sections the guide is for are among them.
    QStringList texts;
    for (const Heading& heading : expected)
        texts << heading.text;
    // These titles are spelled out so that the comparison below can't pass by finding nothing on
    // both sides: an unreadable file or a lost section fails here by name.
    for (const char* section : {"Make a policy", "Write a policy into a device (Process)",
                                "Read a device back (Upload)", "Who gets in: the reading of a policy",
                                "What the status lines mean", "The lock-out guard", "Backups and the audit trail",
                                "Fleets with xrlctl and Ansible", "Windows"})
        QVERIFY2(texts.contains(QLatin1String(section)), section);

    QTreeWidget* tree = contents();
    QVERIFY(tree);
    QVERIFY(tree->isVisible());
    QList<Heading> shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        collect(tree->topLevelItem(i), 0, shown);
    // The sizes come first because a failed QCOMPARE leaves the function, which keeps at(i) below
    // in range for both lists.
    QCOMPARE(shown.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        // Text and depth together pin the tree's shape. A "###" heading has level 3 and must stand
        // at depth 2; hung under the title instead of its section it would keep its place in the
        // list but show depth 1.
        QCOMPARE(shown.at(i).text, expected.at(i).text);
        // One title over sections over subsections: the depth is the level less one.
        QCOMPARE(shown.at(i).level, expected.at(i).level - 1);
    }
}

void TestUserGuide::aHeadingClickedScrollsThere_data()
{
    QTest::addColumn<QString>("heading");
    QTest::newRow("a section far down") << QStringLiteral("Backups and the audit trail");
    QTest::newRow("a subsection") << QStringLiteral("The simulated device (xrl-device-sim)");
    // Near the end of the document the scroll bar can reach its limit before the heading gets to
    // the top, which is why the test asks only that the heading is in view.
    QTest::newRow("the last section") << QStringLiteral("Windows");
}

void TestUserGuide::aHeadingClickedScrollsThere()
{
    QFETCH(QString, heading);
    QTreeWidget* tree = contents();
    QVERIFY(tree);
    // The recursive flag is needed for headings below the top level. Exactly one hit is required,
    // otherwise it would be unclear which item the click is meant for.
    const QList<QTreeWidgetItem*> items = tree->findItems(heading, Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(items.size(), 1);
    // Scrolled to before its rectangle is read: the rectangle is in viewport coordinates, and a
    // click outside the visible part would not reach the item.
    tree->scrollToItem(items.first());
    const QRect rect = tree->visualItemRect(items.first());
    QVERIFY(rect.isValid());
    QScrollBar* bar = m_guide->browser()->verticalScrollBar();
    // The guide starts at the top, so a value above 0 after the click can only come from the
    // click.
    QCOMPARE(bar->value(), 0);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());

    const QTextBlock block = m_guide->browser()->textCursor().block();
    QCOMPARE(block.text(), heading);
    // Body text or a table cell with the same words has heading level 0, so this makes sure the
    // jump landed on the heading itself.
    QVERIFY(block.blockFormat().headingLevel() > 0);
    QVERIFY(bar->value() > 0);
    // The heading is in view.
    const QRectF box = m_guide->browser()->document()->documentLayout()->blockBoundingRect(block);
    // Turns a document position into a viewport position: a block at 5000 with the bar at 4990 is
    // 10 pixels below the upper edge. One pixel above the edge is allowed for rounding.
    const int top = int(box.top()) - bar->value();
    QVERIFY2(top >= -1 && top < m_guide->browser()->viewport()->height(), qPrintable(QString::number(top)));
}

void TestUserGuide::searchFindsAWord_data()
{
    QTest::addColumn<QString>("word");
    // N Enter, P Shift+Enter, B the Next button, b the Previous button.
    QTest::addColumn<QString>("keys");
    // The match expected, counted from the first (negative from the last);
    // none when the word is not in the guide.
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<bool>("found");

    // With no keys the typing alone has to select match 0; each further key then moves one match
    // from there.
    QTest::newRow("typing finds the first") << QStringLiteral("Ansible") << QString() << 0 << true;
    QTest::newRow("Enter finds the next") << QStringLiteral("Ansible") << QStringLiteral("N") << 1 << true;
    QTest::newRow("twice the one after") << QStringLiteral("Ansible") << QStringLiteral("NN") << 2 << true;
    QTest::newRow("Shift+Enter goes back") << QStringLiteral("Ansible") << QStringLiteral("NNP") << 1 << true;
    // One step back from match 0 wraps to the end. How many matches the guide has is not fixed
    // here, so the last one is written as -1.
    QTest::newRow("back from the first is the last") << QStringLiteral("Ansible") << QStringLiteral("P") << -1
                                                     << true;
    // Next, Next, Previous walks from match 0 to 1, to 2 and back to 1.
    QTest::newRow("the buttons") << QStringLiteral("Ansible") << QStringLiteral("BBb") << 1 << true;
    QTest::newRow("case does not matter") << QStringLiteral("aNSIBLE") << QStringLiteral("N") << 1 << true;
    // With a single match the next one after it is itself, so this row shows the wrap at the end
    // without counting matches.
    QTest::newRow("next after the last is the first") << QStringLiteral("Tahoma") << QStringLiteral("N") << 0
                                                      << true;
    QTest::newRow("a word not in the guide") << QStringLiteral("zzqxnotaword") << QStringLiteral("N") << 0
                                             << false;
}

void TestUserGuide::searchFindsAWord()
{
    QFETCH(QString, word);
    QFETCH(QString, keys);
    QFETCH(int, ordinal);
    QFETCH(bool, found);
    auto* field = m_guide->findChild<QLineEdit*>(QStringLiteral("guideSearchField"));
    auto* next = m_guide->findChild<QPushButton*>(QStringLiteral("guideFindNext"));
    auto* previous = m_guide->findChild<QPushButton*>(QStringLiteral("guideFindPrevious"));
    auto* status = m_guide->findChild<QLabel*>(QStringLiteral("guideSearchStatus"));
    QVERIFY(field && next && previous && status);
    QTextBrowser* browser = m_guide->browser();
    // The expected positions are computed from the document on show, so edits to the guide's text
    // don't break the rows as long as the word counts below hold.
    const QList<int> at = occurrences(browser->document(), word);
    if (found) {
        QVERIFY2(!at.isEmpty(), qPrintable(word));
        // The other words need at least four matches, so that 0, 1, 2 and the last are four
        // different places and a wrong step can't land on the right one by chance.
        if (word == QLatin1String("Tahoma"))
            QCOMPARE(at.size(), 1); // the row is about a word that stands once
        else
            QVERIFY(at.size() > 3);
    } else {
        QVERIFY(at.isEmpty());
    }

    field->setFocus();
    // The characters arrive one at a time, so the search runs through "A", "An" and so on, which
    // may match elsewhere. It still has to end on the first place of the whole word.
    QTest::keyClicks(field, word);
    for (const QChar key : keys) {
        if (key == QLatin1Char('N'))
            QTest::keyClick(field, Qt::Key_Return);
        else if (key == QLatin1Char('P'))
            QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
        else if (key == QLatin1Char('B'))
            QTest::mouseClick(next, Qt::LeftButton);
        else if (key == QLatin1Char('b'))
            QTest::mouseClick(previous, Qt::LeftButton);
    }

    if (!found) {
        QCOMPARE(status->text(), QStringLiteral("Not found"));
        QVERIFY(status->isVisible());
        // The first letters of the word may have matched on the way, so neither their highlight
        // nor their selection may be left when the whole word isn't found.
        QVERIFY(browser->extraSelections().isEmpty());
        QVERIFY(!browser->textCursor().hasSelection());
        // A word that is there again clears the indication.
        field->clear();
        QTest::keyClicks(field, QStringLiteral("Ansible"));
        QCOMPARE(status->text(), QString());
        QCOMPARE(browser->extraSelections().size(), 1);
        return;
    }
    // The size is added because % keeps the sign in C++: with 5 matches, -1 % 5 is -1, plus 5 is
    // 4, the last index. An ordinal of 0 or more comes out as itself modulo the size.
    const int index = ((ordinal % at.size()) + at.size()) % at.size();
    const QTextCursor selected = browser->textCursor();
    QCOMPARE(selected.selectionStart(), at.at(index));
    QCOMPARE(selected.selectedText().compare(word, Qt::CaseInsensitive), 0);
    // Highlighted: the match is painted in the highlight's colours.
    const QList<QTextEdit::ExtraSelection> marks = browser->extraSelections();
    // One mark only: the current match is highlighted, not every place where the word stands.
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks.first().cursor.selectionStart(), at.at(index));
    QCOMPARE(marks.first().cursor.selectionEnd(), at.at(index) + word.size());
    // The active group's colour is expected even though the typing goes on in the search field and
    // the browser need not have the focus.
    QCOMPARE(marks.first().format.background().color(), m_guide->palette().color(QPalette::Active, QPalette::Highlight));
    QCOMPARE(status->text(), QString());
    // And in view.
    const QRect cursor = browser->cursorRect(selected);
    // cursorRect() answers in viewport coordinates, so 0 to the viewport's height is the visible
    // range.
    QVERIFY2(cursor.top() >= 0 && cursor.bottom() <= browser->viewport()->height(),
             qPrintable(QStringLiteral("%1..%2").arg(cursor.top()).arg(cursor.bottom())));
}

void TestUserGuide::aLinkToAnotherGuideShowsItHere()
{
    // The signal is emitted directly, which spares finding the link on the page. The file part of
    // the address picks the document and the fragment the heading: "exit-codes" stands for "Exit
    // codes", in lower case with a hyphen for the space.
    emit m_guide->browser()->anchorClicked(QUrl(QStringLiteral("xrlctl.md#exit-codes")));
    const QList<Heading> headings = markdownHeadings(QStringLiteral(XRL_SOURCE_DIR "/docs/xrlctl.md"));
    QVERIFY(!headings.isEmpty());
    QCOMPARE(m_guide->browser()->document()->begin().text(), headings.first().text);
    QCOMPARE(contents()->topLevelItem(0)->text(0), headings.first().text);
    QCOMPARE(m_guide->browser()->textCursor().block().text(), QStringLiteral("Exit codes"));
}

void TestUserGuide::windowsReadersMeetTheirSectionFirst_data()
{
    QTest::addColumn<QString>("markdown");
    QTest::addColumn<bool>("windowsFirst");
    QTest::addColumn<QString>("shown");
    const QString intro = QStringLiteral("# Guide\n\nIntro.\n\n");
    const QString make = QStringLiteral("## Make a policy\n\nMake.\n\n");
    const QString ports = QStringLiteral("## Serial ports\n\n### COM port names on Linux\n\nPorts.\n\n");
    const QString windows = QStringLiteral("## Windows\n\n### Installing\n\nSetup.\n\n");
    // A last section has no blank line after it, hence trimmed(). Moved up, it must get one to
    // stay apart from the next heading, and the section that is now last ends with one line feed
    // instead of two.
    QTest::newRow("windows-last-moves-up")
        << intro + make + ports + windows.trimmed() << true << intro + windows + make + ports.chopped(1);
    QTest::newRow("windows-between-moves-up")
        << intro + make + windows + ports << true << intro + windows + make + ports;
    QTest::newRow("already-first-unchanged") << intro + windows + make << true << intro + windows + make;
    QTest::newRow("no-windows-section-unchanged") << intro + make + ports << true << intro + make + ports;
    QTest::newRow("linux-keeps-the-written-order")
        << intro + make + windows << false << intro + make + windows;
    // The "## Windows" here is a line of a shell block. Taking it for the section would tear the
    // block in two.
    const QString fenced = QStringLiteral("## Build\n\n```sh\n## Windows\nmake\n```\n\n");
    QTest::newRow("a-heading-inside-code-is-code") << intro + fenced + make << true << intro + fenced + make;
    // The reverse case: a "## " line in a block inside the Windows section must not end that
    // section early, or its closing fence would stay behind.
    QTest::newRow("windows-section-with-code-moves-whole")
        << intro + make + QStringLiteral("## Windows\n\n```\n## not a heading\n```\n\n") + ports << true
        << intro + QStringLiteral("## Windows\n\n```\n## not a heading\n```\n\n") + make + ports;
    QTest::newRow("windows-subsection-is-not-the-section")
        << intro + make + QStringLiteral("### Windows\n\nx\n\n") + ports << true
        << intro + make + QStringLiteral("### Windows\n\nx\n\n") + ports;
}

void TestUserGuide::windowsReadersMeetTheirSectionFirst()
{
    QFETCH(QString, markdown);
    QFETCH(bool, windowsFirst);
    QFETCH(QString, shown);
    // The order is chosen by an argument and not by the platform the test runs on, so both orders
    // are checked on every system.
    QCOMPARE(guideInReadingOrder(markdown, windowsFirst), shown);
}

// The real guide in the Windows build's order: its Windows section first, then
// every other section in the order it is written, no line lost or added but
// the blank line that keeps the moved section apart.
void TestUserGuide::theGuideInWindowsOrderKeepsEverySection()
{
    QFile file(QStringLiteral(XRL_SOURCE_DIR "/docs/user-guide.md"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    const QString ordered = guideInReadingOrder(written, true);
    // Lists the second-level headings outside fenced blocks. "### Installing" does not count, as
    // its third character is "#" where a space is needed.
    const auto sections = [](const QString& text) {
        QStringList found;
        bool fenced = false;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("```")))
                fenced = !fenced;
            if (!fenced && line.startsWith(QLatin1String("## ")))
                found << line;
        }
        return found;
    };
    QStringList expected = sections(written);
    QVERIFY(expected.contains(QStringLiteral("## Windows")));
    // If the section already stood first in the file, the reordering would have nothing to do and
    // the test would prove nothing.
    QVERIFY(expected.first() != QStringLiteral("## Windows"));
    // Builds the expected order from the written one: A, B, Windows becomes Windows, A, B.
    expected.removeAll(QStringLiteral("## Windows"));
    expected.prepend(QStringLiteral("## Windows"));
    QCOMPARE(sections(ordered), expected);
    QStringList before = written.split(QLatin1Char('\n'));
    QStringList after = ordered.split(QLatin1Char('\n'));
    // Blank lines are dropped and the rest sorted, so the comparison asks only whether the same
    // lines are there the same number of times. Their order is covered by the section check above.
    before.removeAll(QString());
    after.removeAll(QString());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    QCOMPARE(after, before);
    // What a Windows user does first: installing, the COM ports, xrlctl.exe from cmd.
    const QString windows = ordered.section(QStringLiteral("\n## "), 1, 1);
    for (const char* part : {"### Installing", "### COM ports on Windows", "### xrlctl.exe from cmd"})
        QVERIFY2(windows.contains(QLatin1String(part)), part);
}

void TestUserGuide::guideSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("guide");
    QTest::newRow("alone") << QStringList{"xrl-config-tool", "--guide"} << true;
    QTest::newRow("with-a-file-and-switches")
        << QStringList{"xrl-config-tool", "-nodevice", "a.xrl", "--guide"} << true;
    QTest::newRow("none") << QStringList{"xrl-config-tool", "a.xrl"} << false;
    // "--" ends the switches, so what follows is a file name even if it looks like a switch.
    QTest::newRow("after-double-dash-a-file") << QStringList{"xrl-config-tool", "--", "--guide"} << false;
    QTest::newRow("not-a-prefix") << QStringList{"xrl-config-tool", "--guidex", "--gui"} << false;
    // The first entry is the program's own name and must be skipped, whatever it is.
    QTest::newRow("program-name-is-not-an-argument") << QStringList{"--guide"} << false;
}

void TestUserGuide::guideSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, guide);
    QCOMPARE(commandline::wantsGuide(arguments), guide);
    // The usage names it with the other switches.
    QVERIFY(commandline::usage().contains(QLatin1String("\n  --guide ")));
}

// The .moc file included next holds the meta-object code for the class above. It is needed because
// a Q_OBJECT class declared in a source file has no header for moc to work from.
XRL_UI_TEST_MAIN(TestUserGuide)
#include "tst_userguide.moc"
