#include "ui/userguidewindow.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int kGuideWidthPixels = 1100;
constexpr int kGuideHeightPixels = 750;
constexpr int kContentsWidthPixels = 260;
// The block number of a heading, on its item in the contents pane.
constexpr int kBlockRole = Qt::UserRole;

// A heading's name in a link, as the guide's links are written: lower case,
// spaces become '-', anything but letters, digits, '-' and '_' is left out.
QString headingSlug(const QString& heading)
{
    QString slug;
    for (const QChar c : heading.trimmed().toLower()) {
        if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'))
            slug += c;
        else if (c.isSpace())
            slug += QLatin1Char('-');
    }
    return slug;
}

} // namespace

UserGuideWindow::UserGuideWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("userGuideWindow"));
    setWindowTitle(tr("User guide - XRL Configuration Tool"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_browser = new QTextBrowser(this);
    m_browser->setObjectName(QStringLiteral("textBrowserUserGuide"));
    m_browser->setAccessibleName(tr("User guide"));
    // Every link comes through onLinkClicked: the browser itself would try to
    // show a web page or another file in place of the guide.
    m_browser->setOpenLinks(false);
    m_browser->setOpenExternalLinks(false);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &UserGuideWindow::onLinkClicked);

    m_contents = new QTreeWidget(this);
    m_contents->setObjectName(QStringLiteral("guideContents"));
    m_contents->setAccessibleName(tr("Contents"));
    m_contents->setHeaderLabel(tr("Contents"));
    m_contents->header()->setStretchLastSection(true);
    m_contents->setUniformRowHeights(true);
    connect(m_contents, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        scrollToBlock(m_browser->document()->findBlockByNumber(item->data(0, kBlockRole).toInt()));
    });
    connect(m_contents, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        scrollToBlock(m_browser->document()->findBlockByNumber(item->data(0, kBlockRole).toInt()));
    });

    auto* findLabel = new QLabel(tr("&Find:"), this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("guideSearchField"));
    m_search->setAccessibleName(tr("Find in the guide"));
    m_search->setPlaceholderText(tr("a word of the guide"));
    m_search->setClearButtonEnabled(true);
    m_search->installEventFilter(this);
    findLabel->setBuddy(m_search);
    m_previous = new QPushButton(tr("&Previous"), this);
    m_previous->setObjectName(QStringLiteral("guideFindPrevious"));
    m_previous->setToolTip(tr("The match before (Shift+Enter, Shift+F3)"));
    m_next = new QPushButton(tr("&Next"), this);
    m_next->setObjectName(QStringLiteral("guideFindNext"));
    m_next->setToolTip(tr("The next match (Enter, F3)"));
    m_searchStatus = new QLabel(this);
    m_searchStatus->setObjectName(QStringLiteral("guideSearchStatus"));
    m_searchStatus->setAccessibleName(tr("Search result"));
    connect(m_previous, &QPushButton::clicked, this, &UserGuideWindow::findPrevious);
    connect(m_next, &QPushButton::clicked, this, &UserGuideWindow::findNext);
    // Typing searches as it goes: the match grows from where it starts.
    connect(m_search, &QLineEdit::textEdited, this, [this]() { find(false, true); });
    auto* findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this]() {
        m_search->setFocus(Qt::ShortcutFocusReason);
        m_search->selectAll();
    });
    auto* nextShortcut = new QShortcut(QKeySequence::FindNext, this);
    connect(nextShortcut, &QShortcut::activated, this, &UserGuideWindow::findNext);
    auto* previousShortcut = new QShortcut(QKeySequence::FindPrevious, this);
    connect(previousShortcut, &QShortcut::activated, this, &UserGuideWindow::findPrevious);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 6, 6, 0);
    searchRow->addWidget(findLabel);
    searchRow->addWidget(m_search, 1);
    searchRow->addWidget(m_previous);
    searchRow->addWidget(m_next);
    searchRow->addWidget(m_searchStatus);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("guideSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(m_contents);
    splitter->addWidget(m_browser);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kContentsWidthPixels, kGuideWidthPixels - kContentsWidthPixels});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(searchRow);
    layout->addWidget(splitter, 1);
    setTabOrder(m_search, m_previous);
    setTabOrder(m_previous, m_next);
    setTabOrder(m_next, m_contents);
    setTabOrder(m_contents, m_browser);
    resize(kGuideWidthPixels, kGuideHeightPixels);
}

QString guideInReadingOrder(const QString& markdown, bool windowsFirst)
{
    if (!windowsFirst)
        return markdown;
    // The lines of each level-2 section; a "## " inside a fenced block is code.
    const QStringList lines = markdown.split(QLatin1Char('\n'));
    int firstSection = -1;
    int windowsStart = -1;
    int windowsEnd = lines.size();
    bool fenced = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.startsWith(QLatin1String("```")))
            fenced = !fenced;
        if (fenced || !line.startsWith(QLatin1String("## ")))
            continue;
        if (firstSection < 0)
            firstSection = i;
        if (windowsStart >= 0 && windowsEnd == lines.size()) {
            windowsEnd = i;
        } else if (windowsStart < 0 && line.trimmed() == QLatin1String("## Windows")) {
            windowsStart = i;
        }
    }
    if (windowsStart <= firstSection)
        return markdown; // no such section, or it is first already
    QStringList section = lines.mid(windowsStart, windowsEnd - windowsStart);
    // Kept apart from the section that follows it now.
    if (section.isEmpty() || !section.last().trimmed().isEmpty())
        section << QString();
    QStringList ordered = lines.mid(0, firstSection);
    ordered << section << lines.mid(firstSection, windowsStart - firstSection) << lines.mid(windowsEnd);
    return ordered.join(QLatin1Char('\n'));
}

bool UserGuideWindow::load(const QString& path, QString& reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    QString markdown = QString::fromUtf8(file.readAll());
#ifdef Q_OS_WIN
    constexpr bool kWindowsFirst = true;
#else
    constexpr bool kWindowsFirst = false;
#endif
    if (QFileInfo(path).fileName() == QLatin1String("user-guide.md"))
        markdown = guideInReadingOrder(markdown, kWindowsFirst);
    m_path = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(path).absolutePath();
    // The pictures are named relative to the guide (docs/screenshot-start.png).
    m_browser->setSearchPaths({folder});
    m_browser->document()->setBaseUrl(QUrl::fromLocalFile(folder + QLatin1Char('/')));
    // As text, never as HTML: the guide writes placeholders such as <prefix>,
    // which Qt's importer would take for markup and lose the rest of the guide to.
    m_browser->document()->setMarkdown(
        markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML));
    m_browser->moveCursor(QTextCursor::Start);
    m_browser->verticalScrollBar()->setValue(0);
    m_browser->setExtraSelections({});
    m_searchStatus->clear();
    fillContents();
    return true;
}

void UserGuideWindow::fillContents()
{
    m_contents->clear();
    // The items of the headings above the one being added, by level: a heading
    // goes under the nearest one of a smaller level.
    QList<QPair<int, QTreeWidgetItem*>> open;
    QTextDocument* document = m_browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 0 || block.text().trimmed().isEmpty())
            continue;
        while (!open.isEmpty() && open.last().first >= level)
            open.removeLast();
        auto* item = open.isEmpty() ? new QTreeWidgetItem(m_contents) : new QTreeWidgetItem(open.last().second);
        item->setText(0, block.text().trimmed());
        item->setToolTip(0, block.text().trimmed());
        item->setData(0, kBlockRole, block.blockNumber());
        open.append({level, item});
    }
    m_contents->expandAll();
}

void UserGuideWindow::scrollToBlock(const QTextBlock& block)
{
    if (!block.isValid())
        return;
    m_browser->setTextCursor(QTextCursor(block));
    const QRectF box = m_browser->document()->documentLayout()->blockBoundingRect(block);
    m_browser->verticalScrollBar()->setValue(int(box.top()));
}

bool UserGuideWindow::findNext()
{
    return find(false, false);
}

bool UserGuideWindow::findPrevious()
{
    return find(true, false);
}

bool UserGuideWindow::find(bool backward, bool fromMatchStart)
{
    const QString text = m_search->text();
    if (text.isEmpty()) {
        m_browser->setExtraSelections({});
        m_searchStatus->clear();
        return false;
    }
    QTextDocument* document = m_browser->document();
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    QTextCursor from = m_browser->textCursor();
    // While typing, the match starts where the last one did, so it grows.
    if (fromMatchStart)
        from.setPosition(from.selectionStart());
    else if (backward)
        from.setPosition(from.selectionStart());
    QTextCursor found = document->find(text, from, flags);
    if (found.isNull()) {
        // Round the end: from the other end of the guide.
        QTextCursor wrap(document);
        wrap.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        found = document->find(text, wrap, flags);
    }
    if (found.isNull()) {
        showFound(false);
        return false;
    }
    m_browser->setTextCursor(found);
    // The match a third down the view, with the text that leads to it above.
    QScrollBar* bar = m_browser->verticalScrollBar();
    bar->setValue(bar->value() + m_browser->cursorRect(found).top() - m_browser->viewport()->height() / 3);
    m_browser->ensureCursorVisible();
    QTextEdit::ExtraSelection match;
    match.cursor = found;
    match.format.setBackground(palette().color(QPalette::Active, QPalette::Highlight));
    match.format.setForeground(palette().color(QPalette::Active, QPalette::HighlightedText));
    m_browser->setExtraSelections({match});
    showFound(true);
    return true;
}

void UserGuideWindow::showFound(bool found)
{
    if (found) {
        m_searchStatus->clear();
        m_search->setStyleSheet(QString());
        return;
    }
    m_browser->setExtraSelections({});
    // Nothing stays selected that the text does not match; the next search starts there.
    QTextCursor cursor = m_browser->textCursor();
    cursor.setPosition(cursor.selectionStart());
    m_browser->setTextCursor(cursor);
    m_searchStatus->setText(tr("Not found"));
    // The field says it too, for a reader whose eyes are on it.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid #c0392b; }"));
}

bool UserGuideWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool UserGuideWindow::scrollToHeading(const QString& fragment)
{
    QTextDocument* document = m_browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || headingSlug(block.text()) != fragment.toLower())
            continue;
        scrollToBlock(block);
        return true;
    }
    return false;
}

void UserGuideWindow::onLinkClicked(const QUrl& url)
{
    if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
        scrollToHeading(url.fragment(QUrl::FullyDecoded));
        return;
    }
    // A file beside the guide (LICENSE, a man page) or a web address: the desktop opens it.
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(m_path).absolutePath() + QLatin1Char('/'));
    const QUrl target = url.isRelative() ? folder.resolved(url) : url;
    if (target.isLocalFile() && target.toLocalFile() == m_path) {
        if (target.hasFragment())
            scrollToHeading(target.fragment(QUrl::FullyDecoded));
        return;
    }
    // Another guide beside this one (docs/xrlctl.md): shown here, as a page of the guide.
    const QFileInfo other(target.toLocalFile());
    if (target.isLocalFile() && other.suffix() == QLatin1String("md") && other.isFile()) {
        QString reason;
        if (load(other.absoluteFilePath(), reason)) {
            if (target.hasFragment())
                scrollToHeading(target.fragment(QUrl::FullyDecoded));
            return;
        }
    }
    QDesktopServices::openUrl(target);
}
