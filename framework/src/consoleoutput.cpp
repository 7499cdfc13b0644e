#include "consoleoutput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a new terminal window gets to start reading its channel.
constexpr int kTerminalStartTimeoutMs = 5000;
constexpr int kTerminalPollMs = 50;

// Windows colour bits (blue 1, green 2, red 4) to ANSI colour numbers (red 1, green 2, blue 4).
int ansiColour(unsigned short nibble)
{
    return ((nibble & 0x1) << 2) | (nibble & 0x2) | ((nibble & 0x4) >> 2);
}

} // namespace

ConsoleOutput::~ConsoleOutput()
{
    release();
}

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

bool ConsoleOutput::create(const char* title, bool protectClose, bool& existedBefore)
{
    Q_UNUSED(protectClose)
    if (m_fd >= 0)
        return false;
    if (::isatty(STDERR_FILENO)) {
        existedBefore = true;
        m_fd = STDERR_FILENO;
        m_ownsFd = false;
    } else {
        existedBefore = false;
        if (!openTerminalWindow())
            return false;
    }
    if (title)
        writeBytes(titleSequence(title));
    return true;
}

bool ConsoleOutput::openTerminalWindow()
{
    QString terminal = QStandardPaths::findExecutable(QStringLiteral("x-terminal-emulator"));
    if (terminal.isEmpty())
        terminal = QStandardPaths::findExecutable(QStringLiteral("xterm"));
    if (terminal.isEmpty())
        return false;

    // A private folder keeps others from opening or replacing the channel.
    QByteArray dirTemplate = QFile::encodeName(QDir::tempPath()) + "/xrl-console-XXXXXX";
    if (!::mkdtemp(dirTemplate.data()))
        return false;
    const QByteArray fifoPath = dirTemplate + "/console";
    if (::mkfifo(fifoPath.constData(), 0600) != 0) {
        ::rmdir(dirTemplate.constData());
        return false;
    }

    int fd = -1;
    if (QProcess::startDetached(terminal,
                                {QStringLiteral("-e"), QStringLiteral("cat"), QFile::decodeName(fifoPath)})) {
        // Opening for writing without a reader fails with ENXIO until the window reads.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kTerminalStartTimeoutMs) {
            fd = ::open(fifoPath.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0 || errno != ENXIO)
                break;
            QThread::msleep(kTerminalPollMs);
        }
    }
    ::unlink(fifoPath.constData());
    ::rmdir(dirTemplate.constData());
    if (fd < 0)
        return false;
    ::fcntl(fd, F_SETFL, 0);
    m_fd = fd;
    m_ownsFd = true;
    return true;
}

void ConsoleOutput::setColour(unsigned short attribute)
{
    writeBytes(sgrSequence(attribute));
}

void ConsoleOutput::writeText(const char* text)
{
    writeBytes(text ? QByteArray(text) : QByteArray("\n"));
}

void ConsoleOutput::writeBytes(const QByteArray& bytes)
{
    if (m_fd < 0)
        return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}

void ConsoleOutput::release()
{
    if (m_fd < 0)
        return;
    writeBytes("\033[0m");
    if (m_ownsFd)
        ::close(m_fd);
    m_fd = -1;
    m_ownsFd = false;
}
