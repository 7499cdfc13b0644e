// The console on a POSIX system: the terminal on standard error when there is
// one, else a terminal window of its own reading a private FIFO; colours and
// the title as ANSI sequences.
#include "consoleoutput.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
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

} // namespace

struct ConsoleOutput::Native
{
    int fd = -1;
    bool ownsFd = false; // a terminal window's channel, not the process's own stderr
    int savedStdout = -1;
    int savedStderr = -1;
    std::unique_ptr<QSocketNotifier> closeWatch;

    bool openTerminalWindow();
    void redirectStandardStreams();
    void restoreStandardStreams();
    void watchForClose(ConsoleOutput* console);
    // The window is gone: stop watching, then tell the console.
    void windowClosed(ConsoleOutput* console);
};

ConsoleOutput::ConsoleOutput() : m_native(new Native) {}

ConsoleOutput::~ConsoleOutput()
{
    release();
}

bool ConsoleOutput::isAttached() const
{
    return m_native->fd >= 0;
}

bool ConsoleOutput::create(const char* title, bool protectClose, bool& existedBefore)
{
    Q_UNUSED(protectClose)
    if (m_native->fd >= 0)
        return false;
    if (::isatty(STDERR_FILENO)) {
        existedBefore = true;
        m_native->fd = STDERR_FILENO;
        m_native->ownsFd = false;
    } else {
        existedBefore = false;
        if (!m_native->openTerminalWindow())
            return false;
        m_native->watchForClose(this);
    }
    if (title)
        writeBytes(titleSequence(title));
    return true;
}

bool ConsoleOutput::Native::openTerminalWindow()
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
    this->fd = fd;
    ownsFd = true;
    redirectStandardStreams();
    return true;
}

void ConsoleOutput::Native::redirectStandardStreams()
{
    // As with a console of its own, everything the process prints (Qt's own
    // messages among it) shows in the window.
    std::fflush(stdout);
    std::fflush(stderr);
    savedStdout = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
}

void ConsoleOutput::Native::restoreStandardStreams()
{
    std::fflush(stdout);
    std::fflush(stderr);
    if (savedStdout >= 0) {
        ::dup2(savedStdout, STDOUT_FILENO);
        ::close(savedStdout);
        savedStdout = -1;
    }
    if (savedStderr >= 0) {
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        savedStderr = -1;
    }
}

void ConsoleOutput::Native::watchForClose(ConsoleOutput* console)
{
    // The write end of a FIFO reports an error condition once its last reader
    // (the window) is gone; an exception notifier wakes on exactly that.
    if (!QCoreApplication::instance())
        return;
    closeWatch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception);
    QObject::connect(closeWatch.get(), &QSocketNotifier::activated, closeWatch.get(),
                     [this, console]() { windowClosed(console); });
}

void ConsoleOutput::Native::windowClosed(ConsoleOutput* console)
{
    // The condition lasts: a notifier left on would wake the loop again and again.
    if (closeWatch)
        closeWatch->setEnabled(false);
    console->markClosed();
}

void ConsoleOutput::setColour(unsigned short attribute)
{
    writeBytes(sgrSequence(attribute));
}

void ConsoleOutput::writeBytes(const QByteArray& bytes)
{
    if (m_native->fd < 0 || m_closed)
        return;
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(m_native->fd, data, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EPIPE && m_native->ownsFd) {
            m_native->windowClosed(this);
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
    if (m_native->fd < 0)
        return;
    writeBytes("\033[0m");
    m_native->closeWatch.reset();
    if (m_native->ownsFd) {
        m_native->restoreStandardStreams();
        ::close(m_native->fd);
    }
    m_native->fd = -1;
    m_native->ownsFd = false;
}
