#pragma once

// SimDevice runs the project's device simulator (xrl-device-sim) for a test.
//
//   SimDevice sim(portsDir);          // ports directory of this test (XRL_PORTS_DIR)
//   sim.setPort(5);                   // COM5 (default)
//   sim.setChannels(8);               // GET_INFO entry 0 reports 8 channels (default 4)
//   sim.setPeripheral("03:01:01:046d:c31c:4910:ABC");   // or sim.setNoPeripheral()
//   sim.addInterface("03:01:01");
//   sim.addFault("--ack", "get-data=3");                  // any fault option of --help
//   sim.preloadPolicyBlock(image);    // 512 bytes the device holds at 0x08008000
//   QVERIFY2(sim.start(), qPrintable(sim.errorOutput()));   // waits for <portsDir>/COM5
//   ... the tool talks to COM5 ...
//   QByteArray stored = sim.policyBlock();                 // what the device holds now
//   sim.stop();                       // ends it and waits for the link to vanish
//   sim.crash();                      // or kills it, leaving a dangling link
//
// The simulator keeps its memory in a file of its own temporary directory; it
// writes the file after every PROD_SET_DATA, so policyBlock() is current while it
// runs. errorOutput() holds what it reported on stderr (with setVerbose(true) a
// hex trace of every request and answer). Needs XRL_DEVICE_SIM (set by the test
// build for every test).

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

class SimDevice
{
public:
    static constexpr int kPolicyBlockSize = 512;

    explicit SimDevice(const QString& portsDir) : m_portsDir(portsDir) {}
    ~SimDevice() { stop(); }
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    void setChannels(int channels) { m_channels = channels; }
    void setPeripheral(const QString& device) { m_peripheral = device; }
    void setNoPeripheral() { m_noPeripheral = true; }
    void addInterface(const QString& triple) { m_extra << QStringLiteral("--interface") << triple; }
    void setVerbose(bool verbose) { m_verbose = verbose; }
    // One fault option of the simulator, e.g. ("--silent", "get-info"), ("--unplug-after", "3").
    void addFault(const QString& option, const QString& value = QString())
    {
        m_extra << option;
        if (!value.isEmpty())
            m_extra << value;
    }

    QString linkPath() const { return QDir(m_portsDir).filePath(QStringLiteral("COM%1").arg(m_port)); }
    QString memoryFile() const { return m_memoryDir.filePath(QStringLiteral("device.mem")); }

    // The device's policy block before start (exactly 512 bytes).
    bool preloadPolicyBlock(const QByteArray& block)
    {
        if (block.size() != kPolicyBlockSize || isRunning())
            return false;
        QFile file(memoryFile());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(block) == block.size();
    }

    // The device's policy block now (empty before the first start without preload).
    QByteArray policyBlock() const
    {
        QFile file(memoryFile());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return file.readAll();
    }

    bool start(int timeoutMs = 5000)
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
        args << m_extra;
        m_process.reset(new QProcess);
        // A file, not a pipe: a test that runs no event loop never drains a pipe,
        // and a verbose simulator would block on a full one.
        QFile::remove(errorFile());
        m_process->setStandardErrorFile(errorFile());
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->start(QStringLiteral(XRL_DEVICE_SIM), args);
        if (!m_process->waitForStarted(timeoutMs))
            return false;
        QDeadlineTimer deadline(timeoutMs);
        while (!QFileInfo(linkPath()).exists()) {
            if (m_process->state() != QProcess::Running || deadline.hasExpired())
                return false;
            if (m_process->waitForFinished(5))
                return false;
        }
        return true;
    }

    // Ends the simulator (SIGTERM) and waits until its link is gone.
    bool stop(int timeoutMs = 5000)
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
        while (QFileInfo(linkPath()).isSymLink() && !deadline.hasExpired())
            QThread::msleep(5);
        return !QFileInfo(linkPath()).isSymLink();
    }

    // Kills the simulator outright (SIGKILL): its link stays behind, dangling.
    void crash()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished();
    }

    // Waits until the simulator ended by itself (e.g. after --unplug-after).
    bool waitForExit(int timeoutMs = 5000)
    {
        if (!m_process)
            return true;
        return m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
    }

    bool isRunning() const { return m_process && m_process->state() == QProcess::Running; }

    // Everything the simulator wrote to stderr so far.
    QString errorOutput() const
    {
        QFile file(errorFile());
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromLocal8Bit(file.readAll());
    }

private:
    QString errorFile() const { return m_memoryDir.filePath(QStringLiteral("stderr.txt")); }

    QString m_portsDir;
    QTemporaryDir m_memoryDir;
    int m_port = 5;
    int m_channels = 4;
    QString m_peripheral;
    bool m_noPeripheral = false;
    bool m_verbose = false;
    QStringList m_extra;
    std::unique_ptr<QProcess> m_process;
};
