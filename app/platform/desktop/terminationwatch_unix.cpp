// SIGTERM, SIGHUP and SIGINT through a self-pipe: the handler writes the
// signal's number, async-signal-safe, and a QSocketNotifier reads it in the loop.
#include "platform/desktop/terminationwatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Process-wide, because a signal handler is given no object. Read end first, then write end; -1
// while no watch holds them.
int pipeEnds[2] = {-1, -1};
const int kWatchedSignals[] = {SIGTERM, SIGHUP, SIGINT};

void onSignal(int number)
{
    // write() may change errno, which the interrupted code may be about to test.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a request: dropping this one loses nothing.
    const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

} // namespace

TerminationWatch::TerminationWatch(QObject* parent) : QObject(parent)
{
}

TerminationWatch::~TerminationWatch()
{
    if (!m_notifier)
        return;
    // The handlers go before the pipe is closed, or a late signal would write to a closed or
    // reused descriptor.
    for (int number : kWatchedSignals)
        ::signal(number, SIG_DFL);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

bool TerminationWatch::start(QString& reason)
{
    if (m_notifier)
        return true;
    // The pipe is shared, so only one watch can be started at a time.
    if (pipeEnds[0] >= 0) {
        reason = QStringLiteral("another watch holds the signals");
        return false;
    }
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // Pipe and notifier exist before the first handler is installed, so an early signal already
    // has somewhere to go.
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationWatch::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kWatchedSignals) {
        if (::sigaction(number, &action, nullptr) != 0) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
    }
    return true;
}

void TerminationWatch::onReadable()
{
    unsigned char byte = 0;
    // Drains the pipe, one signal per byte, until it is empty; the non-blocking read end is what
    // lets the loop finish.
    while (::read(pipeEnds[0], &byte, 1) == 1)
        emit terminationRequested(byte);
}
