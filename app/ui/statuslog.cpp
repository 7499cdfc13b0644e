#include "ui/statuslog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextCursor>
#include <QTextEdit>

namespace {

QString lineOpening(const char* color)
{
    return QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px; margin-left:0px; "
                          "margin-right:10px; -qt-block-indent:0; text-indent:0px;\">"
                          "<font color=\"gray\"> %1 </font><font color=\"%2\">")
        .arg(QStringLiteral("%1"), QLatin1String(color));
}

const QString kTimeStampFormat = QStringLiteral("dd-MMM-yy HH:mm:ss");

} // namespace

StatusLog::StatusLog(QObject* parent)
    : QObject(parent), m_openInfo(lineOpening("blue")), m_openPlain(lineOpening("black")),
      m_openWarning(lineOpening("#C95757")), m_openError(lineOpening("firebrick")),
      m_close(QStringLiteral("</font><br></p>"))
{
    // Direct, so a line lands in the view at once, in the thread that wrote it.
    connect(this, &StatusLog::writeLine, this, &StatusLog::logLine, Qt::DirectConnection);
}

void StatusLog::setTarget(QTextEdit* target)
{
    m_target = target;
    if (m_target)
        m_target->setLayoutDirection(Qt::LeftToRight);
}

void StatusLog::writeInfo(const QString& str)
{
    emit writeLine(str, Info);
    // Lets the pane repaint while a long operation keeps the GUI thread busy.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void StatusLog::writeWarning(const QString& str)
{
    emit writeLine(str, Warning);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void StatusLog::writeError(const QString& str)
{
    emit writeLine(str, Error);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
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
