// The frame of the Windows build under Wine: the console (AllocConsole and
// friends), the single instance (named mutex "XRLConfigTool") and the
// close-trigger window an installer sends WM_CLOSE to. The window tests run
// xrl-config-tool.exe on the windows platform (Xvfb gives Wine a display).

#include "consoleoutput.h"
#include "platform/threadexit.h"
#include "winicon.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

QString toolPath()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("XRL_CONFIG_TOOL_EXE"));
}

// The visible text of one console line.
QString consoleLine(HANDLE output, SHORT row, int width)
{
    QByteArray text(width, ' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterA(output, text.data(), DWORD(width), COORD{0, row}, &read);
    text.truncate(int(read));
    return QString::fromLatin1(text).trimmed();
}

HWND findTriggerWindow()
{
    return ::FindWindowW(nullptr, L"NRVXRLTOOL_TRIGGER_WND");
}

bool instanceMutexExists()
{
    const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, L"XRLConfigTool");
    if (!mutex)
        return false;
    ::CloseHandle(mutex);
    return true;
}

// A tool with its own settings folders, so the user's (the prefix's) stay untouched.
void startTool(QProcess& tool, const QTemporaryDir& home, const QStringList& arguments = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("APPDATA"), QDir::toNativeSeparators(home.filePath("Roaming")));
    environment.insert(QStringLiteral("LOCALAPPDATA"), QDir::toNativeSeparators(home.filePath("Local")));
    tool.setProcessEnvironment(environment);
    tool.setProgram(toolPath());
    tool.setArguments(arguments);
    tool.start();
}

// A visible top-level window of the process whose title is `title` (exactly,
// or containing it when `exact` is false).
HWND findProcessWindow(qint64 processId, const QString& title, bool exact)
{
    struct Search
    {
        DWORD processId;
        QString title;
        bool exact;
        HWND found;
    } search{DWORD(processId), title, exact, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL {
            auto* s = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner != s->processId || !::IsWindowVisible(window))
                return TRUE;
            wchar_t buffer[512] = {};
            ::GetWindowTextW(window, buffer, 512);
            const QString text = QString::fromWCharArray(buffer);
            if (s->exact ? text == s->title : (text.contains(s->title) && !text.startsWith(QLatin1String("User guide"))))
                s->found = window;
            return s->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

class TestWinFrame : public QObject
{
    Q_OBJECT

private slots:
    void ownConsole()
    {
        // Started from a Unix shell, this program has Wine's console of its
        // own; let go of it, so that the tool's console is a new one.
        ::FreeConsole();
        QCOMPARE(::GetConsoleWindow(), HWND(nullptr));
        {
            ConsoleOutput console;
            bool existedBefore = true;
            QVERIFY(console.create("XRL test console", true, existedBefore));
            QVERIFY(!existedBefore);
            QVERIFY(console.isAttached());
            char title[128] = {};
            QVERIFY(::GetConsoleTitleA(title, sizeof title) > 0);
            QCOMPARE(QByteArray(title), QByteArray("XRL test console"));

            const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
            QVERIFY(output != INVALID_HANDLE_VALUE);
            CONSOLE_SCREEN_BUFFER_INFO info{};
            QVERIFY(::GetConsoleScreenBufferInfo(output, &info));
            const SHORT row = info.dwCursorPosition.Y;
            console.setColour(ConsoleColour::BrightRed);
            console.writeText("written through the console");
            QVERIFY(::GetConsoleScreenBufferInfo(output, &info));
            QCOMPARE(int(info.wAttributes), int(ConsoleColour::BrightRed));
            QCOMPARE(consoleLine(output, row, info.dwSize.X), QStringLiteral("written through the console"));
            console.setColour(ConsoleColour::BrightWhiteOnBrightRed);
            QVERIFY(::GetConsoleScreenBufferInfo(output, &info));
            QCOMPARE(int(info.wAttributes), int(ConsoleColour::BrightWhiteOnBrightRed));
            ::CloseHandle(output);
            console.release();
            QVERIFY(!console.isAttached());
        }
        // Released: the console made for it is gone.
        QCOMPARE(::GetConsoleWindow(), HWND(nullptr));
        QVERIFY(!::GetConsoleTitleA(nullptr, 0) || ::GetLastError() != 0);
    }

    void consoleThatExistedBefore()
    {
        ::FreeConsole();
        QVERIFY(::AllocConsole());
        {
            ConsoleOutput console;
            bool existedBefore = false;
            QVERIFY(console.create("XRL existing console", false, existedBefore));
            QVERIFY(existedBefore);
            console.writeText("into the console that was there");
            console.release();
        }
        // The console was not the tool's to free.
        QVERIFY(::GetConsoleWindow() != nullptr);
        ::FreeConsole();
    }

    // The program carries the tool's icon (what Explorer shows), and --guide
    // opens the user guide's window beside the tool's.
    void windowIconAndGuide()
    {
        if (toolPath().isEmpty())
            QSKIP("XRL_CONFIG_TOOL_EXE is not set");
        const std::wstring exe = QDir::toNativeSeparators(toolPath()).toStdWString();
        HICON large = nullptr;
        QVERIFY(::ExtractIconExW(exe.c_str(), 0, &large, nullptr, 1) == 1 && large);
        const QString fromFile = winicon::iconProblem(large);
        ::DestroyIcon(large);
        QVERIFY2(fromFile.isEmpty(), qPrintable(fromFile));

        QVERIFY(!instanceMutexExists());
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcess tool;
        // A failed check leaves no tool behind for the next test's mutex.
        const auto cleanup = qScopeGuard([&tool] {
            if (tool.state() != QProcess::NotRunning) {
                tool.kill();
                tool.waitForFinished(30000);
            }
        });
        startTool(tool, home, {QStringLiteral("--guide")});
        QVERIFY2(tool.waitForStarted(30000), qPrintable(tool.errorString()));
        // Wine answers neither WM_GETICON nor GetClassLongPtr for another
        // process's window: the windows' icons are checked in tst_windesktop.
        QTRY_VERIFY_WITH_TIMEOUT(
            findProcessWindow(tool.processId(), QStringLiteral("XRL Configuration Tool"), false) &&
                findProcessWindow(tool.processId(), QStringLiteral("User guide - XRL Configuration Tool"), true),
            60000);

        QVERIFY(::PostMessageW(findTriggerWindow(), WM_CLOSE, 0, 0));
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
    }

    void singleInstanceAndCloseTrigger()
    {
        if (toolPath().isEmpty())
            QSKIP("XRL_CONFIG_TOOL_EXE is not set");
        QVERIFY(!instanceMutexExists());
        QTemporaryDir home;
        QVERIFY(home.isValid());

        QProcess first;
        startTool(first, home);
        QVERIFY2(first.waitForStarted(30000), qPrintable(first.errorString()));
        // The running instance holds the mutex and shows its trigger window.
        QTRY_VERIFY_WITH_TIMEOUT(instanceMutexExists() && findTriggerWindow(), 60000);

        // A second start without files leaves at once, with exit code 0.
        QProcess second;
        startTool(second, home);
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        // A start with a file hands it to the running instance over the pipe:
        // exit code 0 only once that one acknowledged it.
        const QString sample = QDir::fromNativeSeparators(qEnvironmentVariable("XRL_WIN_SAMPLES")) +
                               QStringLiteral("/eight-channels.xrl");
        QVERIFY2(QFileInfo::exists(sample), qPrintable(sample));
        const QString handedFile = home.filePath(QStringLiteral("handed.xrl"));
        QVERIFY(QFile::copy(sample, handedFile));
        QProcess handing;
        startTool(handing, home, {QDir::toNativeSeparators(handedFile)});
        QVERIFY(handing.waitForFinished(60000));
        QCOMPARE(handing.exitStatus(), QProcess::NormalExit);
        // The start says why it could not hand over: keep its words in the failure.
        const QByteArray handingSaid = handing.readAllStandardError();
        QVERIFY2(handing.exitCode() == 0,
                 qPrintable(QStringLiteral("exit %1: %2").arg(handing.exitCode()).arg(QString::fromLocal8Bit(handingSaid))));
        QCOMPARE(first.state(), QProcess::Running);
        // Started without --guide, and well past its start (it took a file): no guide window.
        QVERIFY(findProcessWindow(first.processId(), QStringLiteral("XRL Configuration Tool"), false));
        QVERIFY(!findProcessWindow(first.processId(), QStringLiteral("User guide - XRL Configuration Tool"), true));
        // A later start given --guide (the installer's last page with both boxes
        // ticked) asks the running instance for it, and ends with 0.
        QProcess asking;
        startTool(asking, home, {QStringLiteral("--guide")});
        QVERIFY(asking.waitForFinished(60000));
        QCOMPARE(asking.exitCode(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            findProcessWindow(first.processId(), QStringLiteral("User guide - XRL Configuration Tool"), true), 30000);

        // An installer's WM_CLOSE to the trigger window ends the tool with exit code 0.
        const HWND trigger = findTriggerWindow();
        QVERIFY(trigger);
        QVERIFY(::PostMessageW(trigger, WM_CLOSE, 0, 0));
        QVERIFY(first.waitForFinished(60000));
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(!findTriggerWindow());
        QVERIFY(!instanceMutexExists());
        // The preferences went where QSettings keeps a user's INI file on Windows.
        const QString ini = QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Norvane"),
                                      QStringLiteral("XRL Configuration Tool"))
                                .fileName();
        QVERIFY2(ini.contains(QLatin1String("AppData/Roaming/Norvane/XRL Configuration Tool.ini"),
                              Qt::CaseInsensitive),
                 qPrintable(ini));
        QVERIFY2(QFileInfo::exists(ini), qPrintable(ini));

        // With no instance left, a new start runs (and is closed the same way).
        QProcess third;
        startTool(third, home);
        QVERIFY(third.waitForStarted(30000));
        QTRY_VERIFY_WITH_TIMEOUT(findTriggerWindow() != nullptr, 60000);
        QVERIFY(::PostMessageW(findTriggerWindow(), WM_CLOSE, 0, 0));
        QVERIFY(third.waitForFinished(60000));
        QCOMPARE(third.exitCode(), 0);
    }
};

int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    QCoreApplication app(argc, argv);
    TestWinFrame test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winframe.moc"
