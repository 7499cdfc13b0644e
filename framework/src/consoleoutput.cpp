#include "consoleoutput.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace {

// Windows colour bits (blue 1, green 2, red 4) to ANSI colour numbers (red 1, green 2, blue 4).
int ansiColour(unsigned short nibble)
{
    return ((nibble & 0x1) << 2) | (nibble & 0x2) | ((nibble & 0x4) >> 2);
}

} // namespace

QByteArray ConsoleOutput::sgrSequence(unsigned short attribute)
{
    if (attribute == 0)
        attribute = ConsoleColour::White;
    const unsigned short fg = attribute & 0x0F;
    const unsigned short bg = (attribute >> 4) & 0x0F;
    QByteArray seq("\033[0;");
    seq += QByteArray::number(((fg & 0x8) ? 90 : 30) + ansiColour(fg));
    // Background 0 is black, as on a console, so bright white stays readable on a light terminal.
    seq += ';' + QByteArray::number(((bg & 0x8) ? 100 : 40) + ansiColour(bg));
    seq += 'm';
    return seq;
}

QByteArray ConsoleOutput::titleSequence(const char* title)
{
    return QByteArray("\033]0;") + title + '\007';
}

void ConsoleOutput::writeText(const char* text)
{
    writeBytes(text ? QByteArray(text) : QByteArray("\n"));
}

void ConsoleOutput::markClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (!m_onClosed)
        return;
    std::function<void()> handler = m_onClosed;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), handler, Qt::QueuedConnection);
}
