#include "consoleoutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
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

ConsoleOutput::ConsoleOutput() = default;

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
    // A closed window leaves the channel without a reader: a write must then
    // fail with EPIPE, not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    m_fd = fd;
    m_ownsFd = true;
    redirectStandardStreams();
    watchForClose();
    return true;
}

void ConsoleOutput::redirectStandardStreams()
{
    // As with a console of its own, everything the process prints (Qt's own
    // messages among it) shows in the window.
    std::fflush(stdout);
    std::fflush(stderr);
    m_savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    m_savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(m_fd, STDOUT_FILENO);
    ::dup2(m_fd, STDERR_FILENO);
}

void ConsoleOutput::restoreStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (m_savedStdout >= 0) {
        ::dup2(m_savedStdout, STDOUT_FILENO);
        ::close(m_savedStdout);
        m_savedStdout = -1;
    }
    if (m_savedStderr >= 0) {
        ::dup2(m_savedStderr, STDERR_FILENO);
        ::close(m_savedStderr);
        m_savedStderr = -1;
    }
}

void ConsoleOutput::watchForClose()
{
    // The write end of a FIFO reports an error condition once its last reader
    // (the window) is gone; an exception notifier wakes on exactly that.
    if (!QCoreApplication::instance())
        return;
    m_closeWatch = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Exception);
    QObject::connect(m_closeWatch.get(), &QSocketNotifier::activated, m_closeWatch.get(),
                     [this]() { markClosed(); });
}

void ConsoleOutput::markClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_closeWatch)
        m_closeWatch->setEnabled(false);
    if (!m_onClosed)
        return;
    // Never from inside a write: the handler may end the event loop.
    std::function<void()> handler = m_onClosed;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), handler, Qt::QueuedConnection);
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
    if (m_fd < 0 || m_closed)
        return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE && m_ownsFd) {
            markClosed();
            return;
        }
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
    m_closeWatch.reset();
    if (m_ownsFd) {
        restoreStandardStreams();
        ::close(m_fd);
    }
    m_fd = -1;
    m_ownsFd = false;
}
