/*
 * Runs the simulator as a child process and steers it by options, signals and files. The setup
 * calls only collect arguments, so they count from the next start(), which puts them on the
 * command line. From then on the link in the ports directory tells when the device is there, files
 * in a temporary directory carry its memory and stderr, and a FIFO brings its pause lines,
 * answered by SIGUSR1. The waits block on the process, the FIFO or short sleeps, so a test needs
 * no event loop.
 */
#include "simdevice.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// The simulator ends with the program that started it, however that ends (a
// signal, a crash, a closed pipe): the kernel sends it SIGTERM when the
// starting thread goes, so no simulator is left running for good.
class SimProcess : public QProcess
{
public:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    SimProcess()
    {
        // Taken before the fork and captured by value: in the child, getpid() would name the child
        // itself and the comparison with getppid() would fail.
        const pid_t parent = ::getpid();
        setChildProcessModifier([parent] { endWithParent(parent); });
    }
#else
    SimProcess() : m_parent(::getpid()) {}

protected:
    void setupChildProcess() override
    {
        endWithParent(m_parent);
    }

private:
    const pid_t m_parent;
#endif

private:
    // In the child, between fork and exec: system calls only.
    static void endWithParent(pid_t parent)
    {
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
        // The parent may have gone before the request was made.
        if (::getppid() != parent)
            ::_exit(1);
    }
};

} // namespace

SimDevice::SimDevice(const QString& portsDir) : m_portsDir(portsDir) {}

SimDevice::~SimDevice()
{
    // The simulator has to end before the members go, since m_memoryDir removes the directory
    // holding its memory file, stderr file and FIFO.
    stop();
    if (m_pauseNote >= 0)
        ::close(m_pauseNote);
}

void SimDevice::addStepFault(int exchange, const QString& fault)
{
    m_extra << QStringLiteral("--at") << QStringLiteral("%1:%2").arg(exchange).arg(fault);
}

bool SimDevice::pauseAt(int exchange)
{
    // One FIFO serves every pause: a second call skips this block and adds just another
    // --pause-at.
    if (m_pauseNote < 0) {
        const QByteArray fifo = QFile::encodeName(m_memoryDir.filePath(QStringLiteral("pauses")));
        if (::mkfifo(fifo.constData(), 0600) != 0)
            return false;
        // Read and write: the simulator's opens and closes never leave us at an
        // end of file, and its open never waits for a reader.
        m_pauseNote = ::open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_pauseNote < 0)
            return false;
        m_extra << QStringLiteral("--pause-note") << QFile::decodeName(fifo);
    }
    m_extra << QStringLiteral("--pause-at") << QString::number(exchange);
    return true;
}

// Reads until the wanted line is complete or nothing is left. An unfinished line stays in
// m_pauseLine for the next call, and the last whole one in m_pauseSaid, so asking again for the
// same pause still gives true. Whole lines are compared: "paused at 22" doesn't answer a question
// for 2.
bool SimDevice::takePause(int exchange)
{
    if (m_pauseNote < 0)
        return false;
    const QByteArray expected = "paused at " + QByteArray::number(exchange);
    for (;;) {
        char c = 0;
        // Byte by byte, so that whatever follows the matching line stays in the FIFO for a later
        // call.
        const ssize_t got = ::read(m_pauseNote, &c, 1);
        if (got != 1)
            return m_pauseSaid == expected;
        if (c != '\n') {
            m_pauseLine += c;
            continue;
        }
        m_pauseSaid = m_pauseLine;
        m_pauseLine.clear();
        if (m_pauseSaid == expected)
            return true;
    }
}

bool SimDevice::waitForPause(int exchange, int timeoutMs)
{
    if (m_pauseNote < 0)
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (!takePause(exchange)) {
        // Nothing yet: wait for the line, or see the simulator end without it.
        if (!m_process || m_process->state() == QProcess::NotRunning || m_process->waitForFinished(0) ||
            deadline.hasExpired())
            return false;
        // Our own write end keeps the FIFO from reporting a hangup when the simulator ends, so the
        // poll lasts at most 200 ms before the process is looked at again.
        pollfd fd{m_pauseNote, POLLIN, 0};
        ::poll(&fd, 1, int(qMin<qint64>(deadline.remainingTime(), 200)));
    }
    return true;
}

bool SimDevice::resume()
{
    // The check for a positive id matters: kill() with 0 would signal the test's own process
    // group.
    return m_process && m_process->processId() > 0 && ::kill(pid_t(m_process->processId()), SIGUSR1) == 0;
}

QString SimDevice::program()
{
    return QStringLiteral(XRL_DEVICE_SIM);
}

void SimDevice::addFault(const QString& option, const QString& value)
{
    m_extra << option;
    if (!value.isEmpty())
        m_extra << value;
}

QString SimDevice::linkPath() const
{
    return QDir(m_portsDir).filePath(QStringLiteral("COM%1").arg(m_port));
}

QString SimDevice::memoryFile() const
{
    return m_memoryDir.filePath(QStringLiteral("device.mem"));
}

QString SimDevice::errorFile() const
{
    return m_memoryDir.filePath(QStringLiteral("stderr.txt"));
}

qint64 SimDevice::processId() const
{
    return m_process ? m_process->processId() : 0;
}

bool SimDevice::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool SimDevice::preloadPolicyBlock(const QByteArray& block)
{
    if (block.size() != kPolicyBlockSize || isRunning())
        return false;
    QFile file(memoryFile());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(block) == block.size();
}

QByteArray SimDevice::policyBlock() const
{
    QFile file(memoryFile());
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool SimDevice::start(int timeoutMs)
{
    if (isRunning())
        return false;
    QStringList args{QStringLiteral("--port"),      QString::number(m_port),
                     QStringLiteral("--ports-dir"), m_portsDir,
                     QStringLiteral("--channels"),  QString::number(m_channels),
                     QStringLiteral("--memory"),    memoryFile()};
    if (!m_peripheral.isEmpty())
        args << QStringLiteral("--peripheral") << m_peripheral;
    if (m_noPeripheral)
        args << QStringLiteral("--no-peripheral");
    if (m_verbose)
        args << QStringLiteral("--verbose");
    // m_extra is never cleared, so a restart repeats the same faults and pauses.
    args << m_extra;
    m_process.reset(new SimProcess);
    // A file, not a pipe: a test that runs no event loop never drains a pipe,
    // and a verbose simulator would block on a full one.
    QFile::remove(errorFile());
    m_process->setStandardErrorFile(errorFile());
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(program(), args);
    if (!m_process->waitForStarted(timeoutMs))
        return false;
    QDeadlineTimer deadline(timeoutMs);
    // exists() follows the link, so a dangling one left by crash() doesn't count as ready.
    while (!QFileInfo(linkPath()).exists()) {
        if (m_process->state() != QProcess::Running || deadline.hasExpired())
            return false;
        // Serves as the 5 ms sleep between looks and also notices an early end.
        if (m_process->waitForFinished(5))
            return false;
    }
    return true;
}

// Each of the three waits has the full limit, so the default 5000 ms can add up to about 15 s.
bool SimDevice::stop(int timeoutMs)
{
    if (!m_process)
        return true;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(timeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(timeoutMs);
        }
    }
    m_process.reset();
    QDeadlineTimer deadline(timeoutMs);
    // isSymLink() also sees a dangling link, which exists() would report as gone.
    while (QFileInfo(linkPath()).isSymLink() && !deadline.hasExpired())
        QThread::msleep(5);
    return !QFileInfo(linkPath()).isSymLink();
}

void SimDevice::crash()
{
    if (!m_process)
        return;
    // m_process is kept, so a later stop() still looks at the link.
    m_process->kill();
    m_process->waitForFinished();
}

bool SimDevice::waitForExit(int timeoutMs)
{
    if (!m_process)
        return true;
    // The state comes first because waitForFinished() returns false for a process that has already
    // ended.
    return m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
}

QString SimDevice::errorOutput() const
{
    QFile file(errorFile());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(file.readAll());
}
