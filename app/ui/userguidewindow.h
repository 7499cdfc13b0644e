#pragma once

#include <QWidget>

class QTextBrowser;
class QUrl;

// Help > User guide: the README shown as formatted text in a window of the
// tool's own, pictures included, so it reads the same on any desktop. Links
// to a heading of the guide scroll to it; other links go to the desktop.
class UserGuideWindow : public QWidget
{
    Q_OBJECT

public:
    explicit UserGuideWindow(QWidget* parent = nullptr);

    // Shows the Markdown file at path, its pictures looked up beside it;
    // false with the reason when it cannot be read.
    bool load(const QString& path, QString& reason);

    // Scrolls to the heading that a link "#fragment" names, as a web page of the
    // guide would name it (lower case, words joined by '-'); false when none does.
    bool scrollToHeading(const QString& fragment);

    QTextBrowser* browser() const { return m_browser; }

private:
    void onLinkClicked(const QUrl& url);

    QTextBrowser* m_browser = nullptr;
    QString m_path;
};
