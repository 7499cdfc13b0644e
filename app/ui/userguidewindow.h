#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTextBlock;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

// The administrator's guide (docs/user-guide.md) in the order its reader on
// this system needs it. With windowsFirst, its section "## Windows"
// (installing, COM ports, xrlctl.exe from cmd, where files live) comes right
// after the introduction, before the first other section; every other section
// keeps its place. The Windows build shows it so; without that section, or
// without windowsFirst, the guide as it is written.
QString guideInReadingOrder(const QString& markdown, bool windowsFirst);

// Help > User guide: the administrator's guide (docs/user-guide.md) shown as
// formatted text in a window of the tool's own, pictures included, so it reads
// the same on any desktop. A contents pane lists its headings (a click scrolls
// there) and a search field finds a word in the text, forwards and backwards.
// Links to a heading of the guide scroll to it, links to another guide beside
// it open that guide here; other links go to the desktop.
class UserGuideWindow : public QWidget
{
    Q_OBJECT

public:
    explicit UserGuideWindow(QWidget* parent = nullptr);

    // Shows the Markdown file at path, its pictures looked up beside it, and
    // lists its headings; false with the reason when it cannot be read.
    bool load(const QString& path, QString& reason);

    // Scrolls to the heading that a link "#fragment" names, as a web page of the
    // guide would name it (lower case, words joined by '-'); false when none does.
    bool scrollToHeading(const QString& fragment);

    // The next (or previous) place the search field's text stands in the guide,
    // from the current match on and round the end; it is selected, highlighted
    // and scrolled into view. False, and "Not found" beside the field, when the
    // text is nowhere in the guide.
    bool findNext();
    bool findPrevious();

    QTextBrowser* browser() const { return m_browser; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onLinkClicked(const QUrl& url);
    void fillContents();
    void scrollToBlock(const QTextBlock& block);
    bool find(bool backward, bool fromMatchStart);
    void showFound(bool found);

    QTreeWidget* m_contents = nullptr;
    QLineEdit* m_search = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QLabel* m_searchStatus = nullptr;
    QTextBrowser* m_browser = nullptr;
    QString m_path;
};
