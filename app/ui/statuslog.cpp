#include "ui/statuslog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QPalette>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QVector>
#include <cmath>

namespace {

QString lineOpening(const QString& stampColor, const QString& color)
{
    return QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
                          "margin-right:10px; -qt-block-indent:0; text-indent:0px;\">"
                          "<font color=\"%3\"> %1 </font><font color=\"%2\">")
        .arg(QStringLiteral("%1"), color, stampColor);
}

const QString kTimeStampFormat = QStringLiteral("dd-MMM-yy HH:mm:ss");

} // namespace

StatusLog::StatusLog(QObject* parent)
    : QObject(parent), m_close(QStringLiteral("</font><br></p>"))
{
    setPalette(qobject_cast<QApplication*>(QCoreApplication::instance()) ? QApplication::palette() : QPalette());
    // Direct, so a line lands in the view at once, in the thread that wrote it.
    connect(this, &StatusLog::writeLine, this, &StatusLog::logLine, Qt::DirectConnection);
}

void StatusLog::setTarget(QTextEdit* target)
{
    if (m_target == target)
        return;
    if (m_target)
        m_target->removeEventFilter(this);
    m_target = target;
    if (m_target) {
        m_target->setLayoutDirection(Qt::LeftToRight);
        m_target->installEventFilter(this);
        setPalette(m_target->palette());
        QScrollBar* bar = m_target->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, &StatusLog::keepWholeLines, Qt::UniqueConnection);
        connect(bar, &QScrollBar::rangeChanged, this, &StatusLog::keepWholeLines, Qt::UniqueConnection);
        fitWholeLines();
    }
}

qreal StatusLog::lineHeight() const
{
    // Every line of the pane is in the pane's font: the stamp, the message and
    // the empty line its <br> leaves.
    // The distance from one line's top to the next (a line's box can be a
    // pixel taller: it overlaps the next by its leading).
    const QTextBlock first = m_target->document()->firstBlock();
    const QTextLayout* layout = first.layout();
    if (layout && layout->lineCount() > 1 && layout->lineAt(1).y() > layout->lineAt(0).y())
        return layout->lineAt(1).y() - layout->lineAt(0).y();
    return QFontMetricsF(m_target->document()->defaultFont()).lineSpacing();
}

void StatusLog::fitWholeLines()
{
    // The pane keeps its height; the document's bottom margin takes up what
    // the lines leave, so that the pane scrolled to its end starts at the top
    // of a line.
    if (!m_target)
        return;
    QTextDocument* document = m_target->document();
    const qreal pitch = lineHeight();
    const qreal view = m_target->viewport()->height();
    if (pitch <= 0 || view <= 0)
        return;
    m_target->verticalScrollBar()->setSingleStep(qMax(1, int(std::lround(pitch))));
    const QTextBlock first = document->firstBlock();
    const QTextLayout* layout = first.layout();
    if (!layout || layout->lineCount() == 0)
        return;
    const qreal firstTop = document->documentLayout()->blockBoundingRect(first).top() + layout->lineAt(0).y();
    QTextFrame* root = document->rootFrame();
    QTextFrameFormat format = root->frameFormat();
    const qreal endTop = document->documentLayout()->documentSize().height() - view;
    if (endTop <= 0)
        return; // all lines show, from the top
    // How far into a line the view scrolled to its end would start.
    const qreal into = std::fmod(endTop - firstTop, pitch);
    if (into < 0.5 || pitch - into < 0.5)
        return;
    qreal bottom = format.bottomMargin() - into;
    if (bottom < 0)
        bottom += pitch;
    format.setBottomMargin(bottom);
    root->setFrameFormat(format);
}

void StatusLog::keepWholeLines()
{
    // A scroll position between lines (a dragged scroll bar) goes to the top
    // of the nearest line.
    if (!m_target)
        return;
    QScrollBar* bar = m_target->verticalScrollBar();
    const qreal line = lineHeight();
    const qreal top = m_target->document()->rootFrame()->frameFormat().topMargin();
    const int value = bar->value();
    if (line <= 0 || value <= 0 || value >= bar->maximum())
        return;
    const int snapped = int(std::lround(top + std::round((value - top) / line) * line));
    bar->setValue(qBound(0, snapped, bar->maximum()));
}

void StatusLog::setPalette(const QPalette& palette)
{
    const look::StatusColours colours = look::statusColours(palette);
    recolourLines(m_colours, colours);
    m_colours = colours;
    m_openInfo = lineOpening(colours.timeStamp, colours.info);
    m_openPlain = lineOpening(colours.timeStamp, colours.plain);
    m_openWarning = lineOpening(colours.timeStamp, colours.warning);
    m_openError = lineOpening(colours.timeStamp, colours.error);
}

void StatusLog::recolourLines(const look::StatusColours& from, const look::StatusColours& to)
{
    if (from == to || !m_target || m_target->document()->isEmpty())
        return;
    const QPair<QString, QString> roles[] = {{from.timeStamp, to.timeStamp},
                                             {from.info, to.info},
                                             {from.plain, to.plain},
                                             {from.warning, to.warning},
                                             {from.error, to.error}};
    struct Span
    {
        int position;
        int length;
        QColor colour;
    };
    // Collected first: giving a span its colour can split or join the fragments being walked.
    QVector<Span> spans;
    QTextDocument* document = m_target->document();
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.hasProperty(QTextFormat::ForegroundBrush))
                continue;
            const QColor colour = format.foreground().color();
            // A colour a message set for itself is none of these and stays.
            for (const auto& role : roles) {
                if (QColor(role.first) == colour) {
                    if (role.first != role.second)
                        spans.append({fragment.position(), fragment.length(), QColor(role.second)});
                    break;
                }
            }
        }
    }
    if (spans.isEmpty())
        return;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const Span& span : spans) {
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(span.colour);
        cursor.mergeCharFormat(format);
    }
    cursor.endEditBlock();
}

bool StatusLog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target && event->type() == QEvent::PaletteChange)
        setPalette(m_target->palette());
    if (watched == m_target && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fitWholeLines();
    return QObject::eventFilter(watched, event);
}

void StatusLog::writeInfo(const QString& str)
{
    // No event loop is run here: device work happens off the GUI thread, so
    // the pane repaints on its own and no queued event runs inside a caller.
    emit writeLine(str, Info);
}

void StatusLog::writeWarning(const QString& str)
{
    emit writeLine(str, Warning);
}

void StatusLog::writeError(const QString& str)
{
    emit writeLine(str, Error);
}

QString StatusLog::formatLine(const QString& strLine, int evTypeInt, const QDateTime& when) const
{
    const QString* opening = &m_openInfo;
    switch (evTypeInt) {
    case Plain:
        opening = &m_openPlain;
        break;
    case Warning:
        opening = &m_openWarning;
        break;
    case Error:
        opening = &m_openError;
        break;
    default:
        break;
    }
    return opening->arg(when.toString(kTimeStampFormat)) + strLine + m_close;
}

void StatusLog::logLine(const QString& strLine, int evTypeInt)
{
    if (!m_target)
        return;
    QTextCursor cursor = m_target->textCursor();
    m_target->insertHtml(formatLine(strLine, evTypeInt, QDateTime::currentDateTime()));
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    m_target->setTextCursor(cursor);
    // The newest line at the bottom, the lines above it whole.
    fitWholeLines();
    m_target->verticalScrollBar()->setValue(m_target->verticalScrollBar()->maximum());
}
