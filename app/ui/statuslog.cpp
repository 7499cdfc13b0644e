#include "ui/statuslog.h"

#include "ui/palettecolours.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QPalette>
#include <QTextCursor>
#include <QTextEdit>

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
    }
}

void StatusLog::setPalette(const QPalette& palette)
{
    const look::StatusColours colours = look::statusColours(palette);
    m_openInfo = lineOpening(colours.timeStamp, colours.info);
    m_openPlain = lineOpening(colours.timeStamp, colours.plain);
    m_openWarning = lineOpening(colours.timeStamp, colours.warning);
    m_openError = lineOpening(colours.timeStamp, colours.error);
}

bool StatusLog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target && event->type() == QEvent::PaletteChange)
        setPalette(m_target->palette());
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
}
