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
// A fault or a pause at the K-th request of the whole exchange (counted from 1,
// whatever the command), for a test that lands something between two exchanges:
//
//   sim.addStepFault(22, "silent");   // --at 22:silent (or "ack=4", "delay=1500", "unplug")
//   sim.pauseAt(22);                  // --pause-at 22 with a FIFO of its own as the note
//   ... start, run the tool ...
//   QVERIFY(sim.waitForPause(22));    // request 22 arrived; nothing acted on or answered yet
//   ... a signal, a re-pointed link, a held lock ...
//   sim.resume();                     // SIGUSR1: the device goes on
//
// The simulator ends with the program that started it, whatever ends that (a
// signal, a crash): it is asked to when the thread that called start() goes,
// so start it from a thread that lives as long as it should.
//
// The simulator keeps its memory in a file of its own temporary directory; it
// writes the file after every PROD_SET_DATA, so policyBlock() is current while it
// runs. errorOutput() holds what it reported on stderr (with setVerbose(true) a
// hex trace of every request and answer). Part of the tests' support library,
// which knows where the build put the simulator.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class SimDevice
{
public:
    static constexpr int kPolicyBlockSize = 512;

    explicit SimDevice(const QString& portsDir);
    ~SimDevice();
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
    void addFault(const QString& option, const QString& value = QString());
    // --at K:FAULT: the fault applies to request K only.
    void addStepFault(int exchange, const QString& fault);
    // --pause-at K: the simulator stops before acting on request K until resume().
    // Call before start().
    bool pauseAt(int exchange);
    // Waits until the simulator says "paused at K" (false when another line, its
    // end or the time limit came first).
    bool waitForPause(int exchange, int timeoutMs = 30000);
    // The same without waiting, for a test whose event loop must go on (the
    // window's): true once the line is in. pauseNote() is the descriptor to
    // watch (a QSocketNotifier) for more of it.
    bool takePause(int exchange);
    int pauseNote() const { return m_pauseNote; }
    // Ends the pause (SIGUSR1).
    bool resume();

    QString linkPath() const;
    QString memoryFile() const;

    // The device's policy block before start (exactly 512 bytes).
    bool preloadPolicyBlock(const QByteArray& block);
    // The device's policy block now (empty before the first start without preload).
    QByteArray policyBlock() const;

    bool start(int timeoutMs = 5000);
    // Ends the simulator (SIGTERM) and waits until its link is gone.
    bool stop(int timeoutMs = 5000);
    // Kills the simulator outright (SIGKILL): its link stays behind, dangling.
    void crash();
    // Waits until the simulator ended by itself (e.g. after --unplug-after).
    bool waitForExit(int timeoutMs = 5000);
    bool isRunning() const;
    // The simulator's process id while it runs, else 0.
    qint64 processId() const;
    // Everything the simulator wrote to stderr so far.
    QString errorOutput() const;

    // The simulator program of this build.
    static QString program();

private:
    QString errorFile() const;

    QString m_portsDir;
    QTemporaryDir m_memoryDir;
    int m_port = 5;
    int m_channels = 4;
    QString m_peripheral;
    bool m_noPeripheral = false;
    bool m_verbose = false;
    QStringList m_extra;
    std::unique_ptr<QProcess> m_process;
    int m_pauseNote = -1; // our end of the FIFO the pauses are said in
    QByteArray m_pauseLine;
    QByteArray m_pauseSaid; // the last whole line
};
