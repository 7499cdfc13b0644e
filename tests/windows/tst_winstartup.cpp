// How xrl-config-tool.exe starts on Windows, under Wine: --help and --version
// reach the person who asked (a redirect, the console of cmd, else a message
// box), and the single-instance rule decides on CreateMutex's answer.

#include "platform/singleinstance.h"
#include "platform/threadexit.h"
#include "ui/commandline.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <windows.h>

#include <string>

Q_DECLARE_METATYPE(singleinstance::Start)

namespace {

QString toolPath()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("XRL_CONFIG_TOOL_EXE"));
}

// The visible text of console rows [from, to), lines joined by '\n'.
QString consoleText(HANDLE output, SHORT from, SHORT to, int width)
{
    QStringList lines;
    for (SHORT row = from; row < to; ++row) {
        QByteArray text(width, ' ');
        DWORD read = 0;
        ::ReadConsoleOutputCharacterA(output, text.data(), DWORD(width), COORD{0, row}, &read);
        text.truncate(int(read));
        lines << QString::fromLatin1(text).trimmed();
    }
    return lines.join(QLatin1Char('\n'));
}

// Starts the tool as cmd starts a GUI program: no standard handles, no
// handles inherited, in this program's console (if any). Returns its exit
// code, or -1 when it did not end within the time.
struct Started
{
    PROCESS_INFORMATION info{};
    bool ok = false;
};

Started startWithoutHandles(const QStringList& arguments, DWORD flags = 0)
{
    std::wstring commandLine = L"\"" + QDir::toNativeSeparators(toolPath()).toStdWString() + L"\"";
    for (const QString& argument : arguments)
        commandLine += L" " + argument.toStdWString();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nullptr;
    Started started;
    started.ok = ::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                                  &startup, &started.info) != 0;
    return started;
}

int waitForExit(Started& started, DWORD timeoutMs)
{
    if (::WaitForSingleObject(started.info.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(started.info.hProcess, &code);
    return int(code);
}

void release(Started& started)
{
    if (!started.ok)
        return;
    if (::WaitForSingleObject(started.info.hProcess, 0) == WAIT_TIMEOUT)
        ::TerminateProcess(started.info.hProcess, 99);
    ::CloseHandle(started.info.hProcess);
    ::CloseHandle(started.info.hThread);
    started.ok = false;
}

struct WindowOf
{
    DWORD process = 0;
    HWND found = nullptr;
};

// A shown top-level window of the given process.
HWND windowOfProcess(DWORD process)
{
    WindowOf search{process, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<WindowOf*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->process && ::IsWindowVisible(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        LPARAM(&search));
    return search.found;
}

QString windowText(HWND window)
{
    wchar_t text[4096] = {};
    ::SendMessageW(window, WM_GETTEXT, WPARAM(sizeof text / sizeof text[0]), LPARAM(text));
    return QString::fromWCharArray(text);
}

// The texts of a window's children, one a line.
QString childTexts(HWND window)
{
    QStringList texts;
    for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        texts << windowText(child);
    return texts.join(QLatin1Char('\n'));
}

HWND triggerWindow()
{
    return ::FindWindowW(nullptr, L"NRVXRLTOOL_TRIGGER_WND");
}

} // namespace

class TestWinStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (toolPath().isEmpty() || !QFileInfo::exists(toolPath()))
            QFAIL("XRL_CONFIG_TOOL_EXE names no program: run through scripts/test-windows");
    }

    void decision_data()
    {
        QTest::addColumn<bool>("created");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("withFiles");
        QTest::addColumn<singleinstance::Start>("expected");
        using S = singleinstance::Start;
        QTest::newRow("first instance") << true << 0 << false << S::Run;
        QTest::newRow("first instance, files") << true << 0 << true << S::Run;
        QTest::newRow("already exists (183)") << true << 183 << false << S::LeaveSilently;
        QTest::newRow("already exists (183), files") << true << 183 << true << S::HandOver;
        QTest::newRow("held under other rights (5)") << false << 5 << false << S::LeaveSilently;
        QTest::newRow("held under other rights (5), files") << false << 5 << true << S::HandOver;
        QTest::newRow("no handle, other error") << false << 1450 << false << S::Refuse;
        QTest::newRow("no handle, other error, files") << false << 1450 << true << S::Refuse;
        QTest::newRow("no handle, no error given") << false << 0 << false << S::Refuse;
    }

    void decision()
    {
        QFETCH(bool, created);
        QFETCH(int, error);
        QFETCH(bool, withFiles);
        QFETCH(singleinstance::Start, expected);
        QCOMPARE(int(singleinstance::decide(created, DWORD(error), withFiles)), int(expected));
        // The codes are Windows' own.
        QCOMPARE(singleinstance::kAlreadyExists, DWORD(ERROR_ALREADY_EXISTS));
        QCOMPARE(singleinstance::kAccessDenied, DWORD(ERROR_ACCESS_DENIED));
    }

    // The mutex held (183 for the tool): without files the tool leaves with
    // 0 and shows nothing; with a file nobody takes, it says so and exits 1.
    void mutexAlreadyThere()
    {
        const HANDLE held = ::CreateMutexW(nullptr, FALSE, L"XRLConfigTool");
        QVERIFY(held);
        QCOMPARE(::GetLastError(), DWORD(0));
        QVERIFY(!triggerWindow());

        QProcess quiet;
        quiet.start(toolPath(), QStringList());
        QVERIFY(quiet.waitForFinished(60000));
        QCOMPARE(quiet.exitCode(), 0);
        QCOMPARE(quiet.readAllStandardOutput(), QByteArray());
        QCOMPARE(quiet.readAllStandardError(), QByteArray());
        QVERIFY(!triggerWindow());

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("given.xrl"));
        QFile(file).open(QIODevice::WriteOnly);
        QProcess handing;
        handing.start(toolPath(), {QDir::toNativeSeparators(file)});
        QVERIFY(handing.waitForFinished(60000));
        const QString said = QString::fromLocal8Bit(handing.readAllStandardError());
        QCOMPARE(handing.exitCode(), 1);
        QVERIFY2(said.contains(QLatin1String("an instance is running, but it did not take the file")), qPrintable(said));
        QVERIFY(!triggerWindow());
        ::CloseHandle(held);
    }

    // The mutex held under rights this user lacks (an empty DACL): Windows
    // answers CreateMutex with 5. Where Wine answers so too, the tool leaves
    // silently as for 183.
    void mutexHeldUnderOtherRights()
    {
        SECURITY_DESCRIPTOR descriptor;
        ACL acl;
        QVERIFY(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        QVERIFY(::InitializeAcl(&acl, sizeof acl, ACL_REVISION));
        QVERIFY(::SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE));
        SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
        const HANDLE held = ::CreateMutexW(&attributes, FALSE, L"XRLConfigTool");
        QVERIFY(held);
        // What a start with full rights is told.
        const HANDLE again = ::CreateMutexA(nullptr, FALSE, "XRLConfigTool");
        const DWORD error = ::GetLastError();
        if (again)
            ::CloseHandle(again);
        if (again || error != ERROR_ACCESS_DENIED) {
            ::CloseHandle(held);
            QSKIP(qPrintable(QStringLiteral("this Wine answers a denied mutex with error %1, not 5").arg(error)));
        }
        QProcess quiet;
        quiet.start(toolPath(), QStringList());
        QVERIFY(quiet.waitForFinished(60000));
        QCOMPARE(quiet.exitCode(), 0);
        QCOMPARE(quiet.readAllStandardError(), QByteArray());
        QVERIFY(!triggerWindow());
        ::CloseHandle(held);
    }

    void answersOnARedirect_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("expected");
        QTest::newRow("--help") << "--help" << commandline::usage();
        QTest::newRow("-?") << "-?" << commandline::usage();
        QTest::newRow("--version") << "--version" << commandline::version();
        QTest::newRow("-v") << "-v" << commandline::version();
    }

    // cmd /c "xrl-config-tool.exe --help > out.txt": the text is in the file.
    void answersOnARedirect()
    {
        QFETCH(QString, option);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString out = QDir::toNativeSeparators(dir.filePath(QStringLiteral("out.txt")));
        QProcess cmd;
        cmd.setProgram(QStringLiteral("cmd.exe"));
        cmd.setNativeArguments(QStringLiteral("/c \"\"%1\" %2 > \"%3\"\"")
                                   .arg(QDir::toNativeSeparators(toolPath()), option, out));
        cmd.start();
        QVERIFY(cmd.waitForFinished(60000));
        QCOMPARE(cmd.exitCode(), 0);
        QFile file(out);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(out));
        QCOMPARE(QString::fromLocal8Bit(file.readAll()), expected);
    }

    // A pipe (as a script reading the version gets it).
    void answersOnAPipe()
    {
        QProcess tool;
        tool.start(toolPath(), {QStringLiteral("--version")});
        QVERIFY(tool.waitForFinished(60000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(tool.readAllStandardOutput()), commandline::version());
    }

    // Started from a console without a redirect, as from cmd's prompt: the
    // text appears in that console.
    void answersInTheConsoleItWasStartedFrom()
    {
        ::FreeConsole();
        QVERIFY(::AllocConsole());
        const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        QVERIFY(output != INVALID_HANDLE_VALUE);
        // Wide and tall enough that no line wraps and nothing scrolls away.
        QVERIFY(::SetConsoleScreenBufferSize(output, COORD{200, 500}));
        CONSOLE_SCREEN_BUFFER_INFO before{};
        QVERIFY(::GetConsoleScreenBufferInfo(output, &before));

        Started tool = startWithoutHandles({QStringLiteral("--help")});
        QVERIFY(tool.ok);
        const int code = waitForExit(tool, 60000);
        release(tool);
        QCOMPARE(code, 0);

        CONSOLE_SCREEN_BUFFER_INFO after{};
        QVERIFY(::GetConsoleScreenBufferInfo(output, &after));
        const QString shown = consoleText(output, before.dwCursorPosition.Y, after.dwCursorPosition.Y + 1,
                                          after.dwSize.X);
        ::CloseHandle(output);
        ::FreeConsole();
        QStringList expected;
        for (const QString& line : commandline::usage().split(QLatin1Char('\n')))
            expected << line.trimmed();
        QVERIFY2(shown.contains(expected.join(QLatin1Char('\n')).trimmed()), qPrintable(shown));
    }

    // Neither a redirect nor a console: the text in a message box, and OK ends it.
    void answersInAMessageBoxOtherwise()
    {
        ::FreeConsole();
        Started tool = startWithoutHandles({QStringLiteral("--version")}, DETACHED_PROCESS);
        QVERIFY(tool.ok);
        HWND box = nullptr;
        QDeadlineTimer deadline(60000);
        while (!(box = windowOfProcess(tool.info.dwProcessId)) && !deadline.hasExpired() &&
               ::WaitForSingleObject(tool.info.hProcess, 50) == WAIT_TIMEOUT) {
        }
        if (!box) {
            release(tool);
            QFAIL("no message box came");
        }
        QCOMPARE(windowText(box), QStringLiteral("XRL Configuration Tool"));
        const QString texts = childTexts(box);
        QVERIFY2(texts.contains(commandline::version().trimmed()), qPrintable(texts));
        ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        const int code = waitForExit(tool, 60000);
        release(tool);
        QCOMPARE(code, 0);
    }
};

int main(int argc, char** argv)
{
    // As the programs do, before any pattern is matched (threadexit_win.cpp says why).
    protectThreadExit();
    QCoreApplication app(argc, argv);
    TestWinStartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_winstartup.moc"
