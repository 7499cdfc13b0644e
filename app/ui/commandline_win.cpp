// --help and --version of a Windows GUI program, which has no console of its own.
#include "ui/commandline.h"

#include <windows.h>

namespace commandline {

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

} // namespace commandline
