#include "ui/userguidewindow.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

constexpr int kGuideWidthPixels = 900;
constexpr int kGuideHeightPixels = 700;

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
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(kGuideWidthPixels, kGuideHeightPixels);
}

bool UserGuideWindow::load(const QString& path, QString& reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        reason = file.errorString();
        return false;
    }
    const QString markdown = QString::fromUtf8(file.readAll());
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
    return true;
}

bool UserGuideWindow::scrollToHeading(const QString& fragment)
{
    QTextDocument* document = m_browser->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == 0 || headingSlug(block.text()) != fragment.toLower())
            continue;
        QTextCursor cursor(block);
        m_browser->setTextCursor(cursor);
        const QRectF box = document->documentLayout()->blockBoundingRect(block);
        m_browser->verticalScrollBar()->setValue(int(box.top()));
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
    QDesktopServices::openUrl(target);
}
