#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Start-up of the real program: one instance per user, and a crashed
// instance does not block the next start.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;

    QString lockPath() const { return m_root.filePath(QStringLiteral("runtime/XRLConfigTool.lock")); }

    qint64 lockOwner() const
    {
        QFile file(lockPath());
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return file.readLine().trimmed().toLongLong();
    }

    void start(QProcess& process)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const char* name : {"runtime", "home", "config", "ports"})
            QDir(m_root.path()).mkpath(QLatin1String(name));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XRL_PORTS_DIR"), m_root.filePath(QStringLiteral("ports")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(XRL_CONFIG_TOOL), QStringList());
        QVERIFY(process.waitForStarted());
    }

    // The program holds the lock once its guard has run.
    void waitUntilRunning(QProcess& process)
    {
        QTRY_COMPARE_WITH_TIMEOUT(lockOwner(), process.processId(), 10000);
        QCOMPARE(process.state(), QProcess::Running);
    }

    void expectSecondExitsQuietly()
    {
        QProcess second;
        start(second);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // It stopped before the frame started: no log line, no application.
        QCOMPARE(second.readAllStandardError(), QByteArray());
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
    }

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void secondInstanceExitsWhileFirstRuns()
    {
        QProcess first;
        start(first);
        waitUntilRunning(first);

        expectSecondExitsQuietly();
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(lockOwner(), first.processId());

        first.kill();
        QVERIFY(first.waitForFinished(10000));
    }

    void startAfterCrashProceeds()
    {
        QProcess crashed;
        start(crashed);
        waitUntilRunning(crashed);
        crashed.kill(); // SIGKILL: nothing is cleaned up
        QVERIFY(crashed.waitForFinished(10000));
        QVERIFY(QFile::exists(lockPath()));

        QProcess next;
        start(next);
        waitUntilRunning(next);
        expectSecondExitsQuietly();
        QCOMPARE(next.state(), QProcess::Running);

        next.kill();
        QVERIFY(next.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
