#include "ui/commandline.h"

#include "xrl_version.h"

#include <cstdio>
#ifdef _WIN32
#include <windows.h>
#endif

namespace commandline {

QString usage()
{
    return QStringLiteral(
        "Usage: xrl-config-tool [options] [--] [FILE...]\n"
        "The window of the XRL Configuration Tool: edits the USB policy of the XRL\n"
        "peripheral-switching device, keeps it in policy files (*.xrl), writes it into a\n"
        "device over a serial port (Process) and reads it back (Upload).\n"
        "\n"
        "Options:\n"
        "  -h, --help         Displays this help and exits.\n"
        "  -v, --version      Displays version information and exits.\n"
        "  -console           Shows the diagnostic log in the terminal the tool was started\n"
        "                     from (or in a new terminal window when there is none).\n"
        "  -logfile           Writes the diagnostic log into an HTML file in the temporary\n"
        "                     folder, readable by you only.\n"
        "  -nodevice          Works without a device: an emulated device answers, whose\n"
        "                     channel check reports 14 channels.\n"
        "  The tool's own switches do not depend on letter case; -nodb, -readonly, -dump\n"
        "  and -mpn=PART are accepted and have no effect.\n"
        "  The options of every Qt program apply too, among them -platform NAME,\n"
        "  -style NAME and -qwindowgeometry GEOMETRY.\n"
        "\n"
        "Arguments:\n"
        "  FILE               A policy file to open at start, as File > Open would; when\n"
        "                     the tool already runs, the file is handed to it. After --\n"
        "                     every argument is a file.\n"
        "\n"
#ifdef _WIN32
        "See the user guide (Help > User guide).\n");
#else
        "See xrl-config-tool(1) and the user guide (Help > User guide).\n");
#endif
}

QString version()
{
    return QStringLiteral("xrl-config-tool %1\n").arg(QStringLiteral(XRL_VERSION));
}

#ifdef _WIN32
namespace {

// Into a console: WriteConsoleW, so that the text does not depend on its code page.
bool writeConsole(HANDLE console, const QString& text)
{
    const std::wstring wide = text.toStdWString();
    DWORD written = 0;
    return ::WriteConsoleW(console, wide.data(), DWORD(wide.size()), &written, nullptr) != 0;
}

bool writeFile(HANDLE file, const QByteArray& bytes)
{
    DWORD written = 0;
    return ::WriteFile(file, bytes.constData(), DWORD(bytes.size()), &written, nullptr) != 0 &&
           written == DWORD(bytes.size());
}

} // namespace

// A GUI program has no console of its own: the text goes to the standard
// output it was given (a redirect to a file or a pipe, or a console handed
// down), else to the console of the program that started it (cmd), else
// into a message box.
void show(const QString& text)
{
    const HANDLE given = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (given && given != INVALID_HANDLE_VALUE) {
        const DWORD type = ::GetFileType(given);
        DWORD mode = 0;
        if (type == FILE_TYPE_CHAR && ::GetConsoleMode(given, &mode) && writeConsole(given, text))
            return;
        if ((type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR) &&
            writeFile(given, text.toLocal8Bit()))
            return;
    }
    // Windows gives a GUI program no console; Wine hands it the parent's,
    // and then AttachConsole says "access denied" (attached already).
    const bool attached = ::AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (attached || ::GetLastError() == ERROR_ACCESS_DENIED) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        bool written = false;
        if (console != INVALID_HANDLE_VALUE) {
            // cmd has printed its prompt already: start on a line of our own.
            written = writeConsole(console, QStringLiteral("\n") + text);
            ::CloseHandle(console);
        }
        if (attached)
            ::FreeConsole();
        if (written)
            return;
    }
    QString shown = text.trimmed();
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(shown.utf16()), L"XRL Configuration Tool",
                  MB_OK | MB_ICONINFORMATION);
}
#else
void show(const QString& text)
{
    const QByteArray out = text.toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}
#endif

int answerHelpOrVersion(const QStringList& arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        QString text;
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help") || argument == QLatin1String("-?") ||
            argument == QLatin1String("-help"))
            text = usage();
        else if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
            text = version();
        else
            continue;
        show(text);
        return 0;
    }
    return -1;
}

} // namespace commandline
