// The simulated devices a program starts (tests, benchmarks) end with it,
// however it ends: none is left running for good.

#include "../support/simdevice.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A descriptor that becomes readable when the process ends (pidfd_open), -1
// when the process is already gone.
int watchProcess(pid_t pid)
{
    // The descriptor refers to this one process, so a pid reused later cannot be mistaken for the
    // simulator.
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

// Gives false both when the time runs out and when poll fails for a reason other than EINTR. A
// timeout of 0 asks for the present state without waiting.
bool endsWithin(int pidfd, int timeoutMs)
{
    pollfd ended = {pidfd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&ended, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready == 1;
}

} // namespace

class TestSimDevice : public QObject
{
    Q_OBJECT

private slots:
    void simulatorsEndWithTheirProgram_data()
    {
        QTest::addColumn<int>("signal");
        // (Not SIGPIPE: QProcess ignores it in the program that starts them.)
        QTest::newRow("killed") << int(SIGKILL);
        QTest::newRow("interrupted") << int(SIGINT);
        QTest::newRow("terminated") << int(SIGTERM);
        QTest::newRow("hung-up") << int(SIGHUP);
    }
    void simulatorsEndWithTheirProgram()
    {
        QFETCH(int, signal);
        constexpr int kSims = 3;
        QTemporaryDir ports;
        QVERIFY(ports.isValid());
        QProcess holder;
        holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        holder.start(QStringLiteral(XRL_SIM_HOLDER), {ports.path(), QString::number(kSims)});
        QVERIFY(holder.waitForStarted());
        QList<qint64> pids;
        QByteArray line;
        // The holder prints one pid per line and then "ready". The line starts empty, so the loop
        // reads at least once, and with kSims = 3 it ends after four lines.
        while (line != "ready") {
            while (!holder.canReadLine())
                QVERIFY2(holder.waitForReadyRead(30000), "the holder said nothing");
            line = holder.readLine().trimmed();
            if (line != "ready")
                pids << line.toLongLong();
        }
        QCOMPARE(pids.size(), kSims);

        QList<int> watches;
        for (qint64 pid : qAsConst(pids)) {
            const int fd = watchProcess(pid_t(pid));
            QVERIFY2(fd >= 0, "a simulator was gone before its program");
            // Each simulator must still be running before the signal is sent, otherwise its end
            // would prove nothing about the holder's.
            QVERIFY(!endsWithin(fd, 0));
            watches << fd;
        }
        QCOMPARE(::kill(pid_t(holder.processId()), signal), 0);
        QVERIFY(holder.waitForFinished(30000));
        // QProcess reports CrashExit on Unix when a signal ended the process, so a holder that
        // caught the signal and exited normally would fail here.
        QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
        bool allEnded = true;
        for (int fd : qAsConst(watches)) {
            // After one simulator has outlasted its 30 seconds, && skips the remaining waits,
            // while the loop still closes each descriptor. The verdict is therefore checked after
            // the loop.
            allEnded = allEnded && endsWithin(fd, 30000);
            ::close(fd);
        }
        QVERIFY2(allEnded, "a simulator outlived the program that started it");
    }
};

QTEST_GUILESS_MAIN(TestSimDevice)
#include "tst_simdevice.moc"
