#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "../support/displayenv.h"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// Start-up of the real program: one instance per user, a crashed instance
// does not block the next start, and a later start hands its file to the
// running instance.
class TestStartup : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;

    QString lockPath() const { return m_root.filePath(QStringLiteral("runtime/XRLConfigTool.lock")); }
    QString socketPath() const { return m_root.filePath(QStringLiteral("runtime/XRLConfigTool.socket")); }

    QString writePolicy(const QString& name) const
    {
        QDir(m_root.path()).mkpath(QStringLiteral("files"));
        QFile file(m_root.filePath(QStringLiteral("files/") + name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(R"({"channelCount": 4, "whitelist": [], "blacklist": []})");
        return file.fileName();
    }

    qint64 lockOwner() const
    {
        QFile file(lockPath());
        if (!file.open(QIODevice::ReadOnly))
            return -1;
        return file.readLine().trimmed().toLongLong();
    }

    void makeFolders()
    {
        for (const char* name : {"runtime", "home", "config", "ports"})
            QDir(m_root.path()).mkpath(QLatin1String(name));
        QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void start(QProcess& process, const QStringList& arguments = {},
               QProcessEnvironment env = QProcessEnvironment::systemEnvironment())
    {
        // Offscreen unless a test gave the tool a display of its own.
        if (env.value(QStringLiteral("QT_QPA_PLATFORM")) != QLatin1String("xcb"))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        makeFolders();
        // A caller that took the runtime folder away means it.
        if (env.contains(QStringLiteral("XDG_RUNTIME_DIR")))
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XRL_PORTS_DIR"), m_root.filePath(QStringLiteral("ports")));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(XRL_CONFIG_TOOL), arguments);
        QVERIFY(process.waitForStarted());
    }

    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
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

    // A later start given a file hands it over and exits 0 once the running
    // instance took it (what the window then does is tested in tst_desktop).
    void secondWithFileHandsItOver_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("relative-path") << QStringList{"given.xrl"};
        QTest::newRow("absolute-path") << QStringList{"@/given.xrl"};
        QTest::newRow("among-switches") << QStringList{"-NODEVICE", "-mpn=XRL-8", "given.xrl", "-logfile"};
    }
    void secondWithFileHandsItOver()
    {
        QFETCH(QStringList, arguments);
        const QString given = writePolicy(QStringLiteral("given.xrl"));
        arguments.replaceInStrings(QStringLiteral("@"), QFileInfo(given).path());
        QProcess first;
        start(first);
        waitUntilRunning(first);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);

        QProcess second;
        second.setWorkingDirectory(QFileInfo(given).path());
        start(second, arguments);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardError(), QByteArray());
        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(lockOwner(), first.processId());

        first.kill();
        QVERIFY(first.waitForFinished(10000));
    }

    // The lock is held (here by this test) but nobody listens: a start with a
    // file gives up after a few seconds, says why and exits 1; a start
    // without one, or with switches alone, leaves at once as before.
    void secondWhenNobodyAnswers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("a-file") << QStringList{"given.xrl"} << 1;
        QTest::newRow("no-arguments") << QStringList{} << 0;
        QTest::newRow("the-tools-switches") << QStringList{"-CONSOLE", "-logfile", "-mpn=XRL-4", "-Dump"} << 0;
        QTest::newRow("qt-switch-and-its-value") << QStringList{"-platform", "offscreen"} << 0;
    }
    void secondWhenNobodyAnswers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        makeFolders();
        QFile::remove(socketPath());
        QLockFile held(lockPath());
        QVERIFY(held.tryLock(10000));

        QProcess second;
        start(second, arguments);
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), exitCode);
        const QString err = QString::fromLocal8Bit(second.readAllStandardError());
        if (exitCode == 0) {
            QCOMPARE(err, QString());
        } else {
            QVERIFY2(err.contains(QStringLiteral("did not take the file")) && err.contains(socketPath()),
                     qPrintable(err));
        }
    }

    // Without XDG_RUNTIME_DIR (su, cron, ssh without a session) the lock goes
    // into a folder of the shared temporary folder. Another user may have
    // made that folder first: the tool must neither use it nor take the
    // failure for a running instance.
    void lockFolderOfAnotherUserIsRefused_data()
    {
        QTest::addColumn<uint>("owner");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("another-users-folder") << 65534u << 0755 << "it belongs to another user";
        QTest::newRow("own-folder-open-to-all") << uint(::geteuid()) << 0777 << "others may use it";
    }
    void lockFolderOfAnotherUserIsRefused()
    {
        QFETCH(uint, owner);
        QFETCH(int, mode);
        QFETCH(QString, reason);
        if (owner != ::geteuid() && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");

        QTemporaryDir tmp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        // Qt's own fallback for the runtime folder, and ours, both taken.
        const QString qtFallback = tmp.filePath(QStringLiteral("runtime-%1").arg(qgetenv("USER").isEmpty() ? "root" : QString::fromLocal8Bit(qgetenv("USER"))));
        const QString ours = tmp.filePath(QStringLiteral("XRLConfigTool-%1").arg(::geteuid()));
        for (const QString& dir : {qtFallback, ours}) {
            QVERIFY(QDir().mkpath(dir));
            QCOMPARE(::chown(QFile::encodeName(dir).constData(), owner == ::geteuid() ? uid_t(-1) : 65534, gid_t(-1)), 0);
            QCOMPARE(::chmod(QFile::encodeName(dir).constData(), mode_t(mode)), 0);
        }
        if (owner == ::geteuid())
            QCOMPARE(::chown(QFile::encodeName(qtFallback).constData(), 65534, gid_t(-1)), 0);

        QProcess tool;
        start(tool, {}, env);
        QVERIFY(tool.waitForFinished(10000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QVERIFY(tool.exitCode() != 0);
        const QString err = QString::fromLocal8Bit(tool.readAllStandardError());
        QVERIFY2(err.contains(ours) && err.contains(reason), qPrintable(err));
        QVERIFY(!QFile::exists(ours + QStringLiteral("/XRLConfigTool.lock")));
    }

    // Without a runtime folder the tool makes its own private one and runs.
    void lockFolderIsMadePrivate()
    {
        QTemporaryDir tmp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        const QString user = qgetenv("USER").isEmpty() ? QStringLiteral("root") : QString::fromLocal8Bit(qgetenv("USER"));
        const QString qtFallback = tmp.filePath(QStringLiteral("runtime-%1").arg(user));
        if (::geteuid() != 0)
            QSKIP("taking Qt's runtime folder away needs root");
        QVERIFY(QDir().mkpath(qtFallback));
        QCOMPARE(::chown(QFile::encodeName(qtFallback).constData(), 65534, gid_t(-1)), 0);

        QProcess tool;
        start(tool, {}, env);
        const QString lock = tmp.filePath(QStringLiteral("XRLConfigTool-%1/XRLConfigTool.lock").arg(::geteuid()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 10000);
        QCOMPARE(tool.state(), QProcess::Running);
        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(lock).path()).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 0777), 0700);
        tool.kill();
        QVERIFY(tool.waitForFinished(10000));
    }

    // Closing the console window ends the tool as closing a console ends a
    // console program: the event loop quits, the log file is completed, exit
    // code 0; the INI file's backup stays beside it.
    void closingTheConsoleEndsTheToolCleanly()
    {
        QTemporaryDir fake;
        const QString pidFile = fake.filePath(QStringLiteral("terminal.pid"));
        const QString shown = fake.filePath(QStringLiteral("shown.txt"));
        {
            // A stand-in terminal emulator: its "window" is a cat into a file,
            // closing it is ending that cat.
            QFile script(fake.filePath(QStringLiteral("x-terminal-emulator")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n[ \"$1\" = -e ] || exit 3\nshift\necho $$ > \"$XRL_TEST_PID\"\n"
                         "exec \"$@\" > \"$XRL_TEST_SHOWN\"\n");
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        const QString tmp = m_root.filePath(QStringLiteral("tmp"));
        QDir(tmp).removeRecursively();
        QVERIFY(QDir().mkpath(tmp));
        const QString ini = m_root.filePath(QStringLiteral("config/Norvane/XRL Configuration Tool.ini"));
        QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
        {
            QFile file(ini);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[config_main_general]\ndevice_com=5\n");
        }
        QFile::remove(ini + QStringLiteral(".bak"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), fake.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("XRL_TEST_PID"), pidFile);
        env.insert(QStringLiteral("XRL_TEST_SHOWN"), shown);
        env.insert(QStringLiteral("TMPDIR"), tmp);
        QProcess tool;
        start(tool, {QStringLiteral("-console"), QStringLiteral("-logfile")}, env);
        waitUntilRunning(tool);
        QTRY_VERIFY_WITH_TIMEOUT(!readAll(pidFile).trimmed().isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(readAll(shown).contains("debug Log"), 10000);
        QVERIFY(QFile::exists(ini + QStringLiteral(".bak")));

        const pid_t terminal = pid_t(readAll(pidFile).trimmed().toLongLong());
        QVERIFY(terminal > 0);
        QCOMPARE(::kill(terminal, SIGTERM), 0);

        QVERIFY2(tool.waitForFinished(10000), "the tool still runs after its console was closed");
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        const QStringList logs = QDir(tmp).entryList({QStringLiteral("*_log.html")}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        const QByteArray html = readAll(QDir(tmp).filePath(logs.first()));
        QVERIFY2(html.endsWith("</table></body></html>"), html.right(200).constData());
        // The backup survives a normal exit.
        QVERIFY(QFile::exists(ini + QStringLiteral(".bak")));
        QCOMPARE(readAll(ini + QStringLiteral(".bak")), readAll(ini));
    }

    // --guide opens the user guide's window beside the tool's (the Windows
    // installer's last page starts the tool so), also when the tool runs
    // already and a later start asks for it; without it, or as a file's name
    // after "--", no guide window opens. The windows are looked for on a
    // display of the test's own, as a person sees them (xdotool).
    void guideAtStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("later"); // a later start's, FILE a policy file
        QTest::addColumn<bool>("guide");
        const QStringList file{"FILE"};
        QTest::newRow("guide") << QStringList{"--guide"} << file << true;
        QTest::newRow("guide-among-switches")
            << QStringList{"-NODEVICE", "--guide", "-logfile"} << file << true;
        QTest::newRow("no-switch") << QStringList() << file << false;
        QTest::newRow("after-double-dash-a-file-name") << QStringList{"--", "--guide"} << file << false;
        QTest::newRow("asked-of-the-running-tool") << QStringList() << QStringList{"--guide"} << true;
        QTest::newRow("asked-of-the-running-tool-with-a-file")
            << QStringList() << QStringList{"--guide", "FILE"} << true;
    }
    void guideAtStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, later);
        QFETCH(bool, guide);
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        QVERIFY2(!xvfb.isEmpty() && !xdotool.isEmpty(), "Xvfb and xdotool are missing: run scripts/setup");
        QProcess server;
        server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
        QVERIFY(server.waitForStarted(10000));
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 20000);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"),
                   QLatin1Char(':') + QString::fromLatin1(server.readLine()).trimmed());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        testenv::useToolGraphics(env);

        QProcess tool;
        start(tool, arguments, env);
        waitUntilRunning(tool);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socketPath()), 10000);
        const auto windows = [&](const QString& title, bool wait) {
            QProcess search;
            search.setProcessEnvironment(env);
            QStringList args{"search"};
            if (wait)
                args << "--sync";
            search.start(xdotool, args << "--onlyvisible"
                                       << "--name" << title);
            search.waitForFinished(30000);
            return search.exitCode() == 0 ? search.readAllStandardOutput().trimmed() : QByteArray();
        };
        QVERIFY(!windows(QStringLiteral("XRL Configuration Tool- Version"), true).isEmpty());
        // Past its start for certain: it took what a later start handed to it.
        later.replaceInStrings(QStringLiteral("FILE"), writePolicy(QStringLiteral("handed.xrl")));
        QProcess second;
        start(second, later, env);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 0);
        const QString guideTitle = QStringLiteral("^User guide - XRL Configuration Tool$");
        if (guide)
            QVERIFY(!windows(guideTitle, true).isEmpty());
        else
            QVERIFY(windows(guideTitle, false).isEmpty());
        QCOMPARE(tool.state(), QProcess::Running);

        tool.kill();
        QVERIFY(tool.waitForFinished(10000));
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
