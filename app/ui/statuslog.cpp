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
    // The three arguments are put in at one go, so the %1 given for %1 survives as the place for
    // the time; %2 is the text colour and %3 the stamp's.
    return QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
                          "margin-right:10px; -qt-block-indent:0; text-indent:0px;\">"
                          "<font color=\"%3\"> %1 </font><font color=\"%2\">")
        .arg(QStringLiteral("%1"), color, stampColor);
}

const QString kTimeStampFormat = QStringLiteral("dd-MMM-yy HH:mm:ss");
// Lines a paragraph of the pane holds before the next starts one of its own.
constexpr int kLinesPerBlock = 32;
// How close a full paragraph's line distance comes to the font's (the layout
// places lines in 1/64 pixel), and how often its height is measured to get there.
constexpr qreal kPitchPrecision = 1.0 / 128;
constexpr int kPitchAttempts = 4;

} // namespace

StatusLog::StatusLog(QObject* parent)
    : QObject(parent), m_close(QStringLiteral("</font><br></p>"))
{
    // Builds the openings before a line can be written; without a QApplication there is no
    // application palette to ask, so a default one serves.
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
        forgetEdits();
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
    // Must run before m_colours is overwritten: the old colours are what finds the lines to
    // change.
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
    // The order counts where two roles shared a colour: the first match decides the new one.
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
    // One edit block makes the whole recolouring a single undo step.
    cursor.beginEditBlock();
    for (const Span& span : spans) {
        cursor.setPosition(span.position);
        cursor.setPosition(span.position + span.length, QTextCursor::KeepAnchor);
        // Holds nothing but the foreground, so merging leaves bold, links and the rest of the
        // format alone.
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
    // After the view has given its document the new font.
    if (watched == m_target && event->type() == QEvent::FontChange)
        QMetaObject::invokeMethod(this, &StatusLog::repitchBlocks, Qt::QueuedConnection);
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
    // Info, and any number outside the three kinds below, uses this opening.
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
    // arg fills the one place left for the time. The message is joined on afterwards, so a percent
    // sign in it stays as it is, and HTML in it takes effect.
    return opening->arg(when.toString(kTimeStampFormat)) + strLine + m_close;
}

void StatusLog::startBlockWhenFull()
{
    // Every line ends in the line break of its <br>, and the next line goes on
    // after it in the same paragraph. A paragraph is laid out whole whenever
    // it changes, so a pane that keeps every line in one would take longer for
    // each line than for the one before; after kLinesPerBlock lines the last
    // line break becomes a paragraph break, which looks the same.
    QTextCursor end(m_target->document());
    end.movePosition(QTextCursor::End);
    const QString text = end.block().text();
    if (!text.endsWith(QChar::LineSeparator) || text.count(QChar::LineSeparator) < kLinesPerBlock)
        return;
    end.deletePreviousChar();
    // The first paragraph gets its height when it is full; each later one has it from the start.
    if (end.blockFormat().lineHeightType() != QTextBlockFormat::FixedHeight)
        closeBlock(end.block());
    end.insertBlock(end.blockFormat());
}

namespace {

// The distance from a paragraph's first line to its second, as laid out now; 0 when it has one line.
qreal layoutPitch(const QTextBlock& block)
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() < 2)
        return 0;
    return layout->lineAt(1).y() - layout->lineAt(0).y();
}

void setLineHeight(const QTextBlock& block, qreal height, int type)
{
    QTextBlockFormat format;
    format.setLineHeight(height, type);
    QTextCursor(block).mergeBlockFormat(format);
}

} // namespace

qreal StatusLog::closeBlock(const QTextBlock& block)
{
    // A paragraph ends with its last line's whole box, which differs from the
    // distance between two of its lines by the font's leading: a paragraph
    // break would shift every later line by it. A full paragraph, and every
    // one after it, gets that distance as the fixed height of each of its
    // lines, which the layout scales by the device's resolution: measured,
    // not assumed. Returns the height given, 0 when none could be measured.
    const QTextDocument* document = m_target->document();
    document->documentLayout()->blockBoundingRect(block); // lays it out
    const qreal pitch = layoutPitch(block);
    if (pitch <= 0)
        return 0;
    qreal height = pitch;
    for (int attempt = 0; attempt < kPitchAttempts; ++attempt) {
        setLineHeight(block, height, QTextBlockFormat::FixedHeight);
        document->documentLayout()->blockBoundingRect(block);
        const qreal laidOut = layoutPitch(block);
        if (laidOut <= 0 || qAbs(laidOut - pitch) < kPitchPrecision)
            break;
        height *= pitch / laidOut;
    }
    return height;
}

void StatusLog::repitchBlocks()
{
    // The font changed: the first paragraph is measured again in the new one,
    // and the others take its height.
    if (!m_target)
        return;
    QTextDocument* document = m_target->document();
    const QTextBlock first = document->firstBlock();
    if (first.blockFormat().lineHeightType() != QTextBlockFormat::FixedHeight)
        return;
    setLineHeight(first, 100, QTextBlockFormat::SingleHeight);
    const qreal height = closeBlock(first);
    for (QTextBlock block = first.next(); block.isValid(); block = block.next())
        setLineHeight(block, height > 0 ? height : 100,
                      height > 0 ? QTextBlockFormat::FixedHeight : QTextBlockFormat::SingleHeight);
    fitWholeLines();
}

void StatusLog::forgetEdits()
{
    // The pane is only ever appended to: an undo history would keep a copy of
    // every line inserted for as long as the window lives.
    if (m_target->document()->isUndoRedoEnabled())
        m_target->document()->setUndoRedoEnabled(false);
}

void StatusLog::logLine(const QString& strLine, int evTypeInt)
{
    if (!m_target)
        return;
    // The view may have been handed another document since it became the target.
    forgetEdits();
    QTextCursor cursor = m_target->textCursor();
    if (cursor.atEnd())
        startBlockWhenFull();
    m_target->insertHtml(formatLine(strLine, evTypeInt, QDateTime::currentDateTime()));
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor, 1);
    m_target->setTextCursor(cursor);
    // The newest line at the bottom, the lines above it whole.
    fitWholeLines();
    m_target->verticalScrollBar()->setValue(m_target->verticalScrollBar()->maximum());
}
