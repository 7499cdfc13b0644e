// The console on Windows: the console window the process was started in, or
// one of its own (AllocConsole); colours with SetConsoleTextAttribute, the
// title with SetConsoleTitleA, released with FreeConsole.
#include "consoleoutput.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>
#include <windows.h>

namespace {

// What a close of the console window does: set by the console of this process.
std::function<void()> g_onClose;
// Set once the console is released, so that the close handler may return.
HANDLE g_released = nullptr;

BOOL WINAPI consoleControl(DWORD type)
{
    if (type != CTRL_CLOSE_EVENT || !g_onClose || !QCoreApplication::instance())
        return FALSE;
    // The handler runs on a thread of its own: hand over to the event loop,
    // then hold Windows back (it ends the process when this returns, or after
    // about five seconds) until the program has released the console.
    QMetaObject::invokeMethod(QCoreApplication::instance(), g_onClose, Qt::QueuedConnection);
    if (g_released)
        ::WaitForSingleObject(g_released, 4500);
    return TRUE;
}

} // namespace

struct ConsoleOutput::Native
{
    HANDLE output = nullptr;
    bool allocated = false; // AllocConsole made it: FreeConsole releases it
};

ConsoleOutput::ConsoleOutput() : m_native(new Native) {}

ConsoleOutput::~ConsoleOutput()
{
    release();
}

bool ConsoleOutput::isAttached() const
{
    return m_native->output != nullptr;
}

bool ConsoleOutput::create(const char* title, bool protectClose, bool& existedBefore)
{
    if (m_native->output)
        return false;
    existedBefore = ::GetConsoleWindow() != nullptr;
    if (!existedBefore) {
        if (!::AllocConsole())
            return false;
        m_native->allocated = true;
        // The C runtime's streams (and Qt's messages through them) into the new console.
        FILE* stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
    }
    const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        if (m_native->allocated)
            ::FreeConsole();
        m_native->allocated = false;
        return false;
    }
    m_native->output = output;
    m_closed = false;
    if (title)
        ::SetConsoleTitleA(title);
    if (protectClose && m_native->allocated) {
        // Closing the console would end the whole program: no close item on its window.
        if (const HWND window = ::GetConsoleWindow())
            ::DeleteMenu(::GetSystemMenu(window, FALSE), SC_CLOSE, MF_BYCOMMAND);
    }
    g_onClose = [this]() { markClosed(); };
    if (!g_released)
        g_released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(g_released);
    ::SetConsoleCtrlHandler(consoleControl, TRUE);
    return true;
}

void ConsoleOutput::setColour(unsigned short attribute)
{
    if (m_native->output)
        ::SetConsoleTextAttribute(m_native->output, attribute ? attribute : ConsoleColour::White);
}

void ConsoleOutput::writeBytes(const QByteArray& bytes)
{
    if (!m_native->output || m_closed)
        return;
    const char* data = bytes.constData();
    DWORD left = DWORD(bytes.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteConsoleA(m_native->output, data, left, &written, nullptr) || written == 0)
            return;
        data += written;
        left -= written;
    }
}

void ConsoleOutput::release()
{
    if (!m_native->output)
        return;
    ::SetConsoleTextAttribute(m_native->output, ConsoleColour::White);
    ::SetConsoleCtrlHandler(consoleControl, FALSE);
    g_onClose = nullptr;
    ::CloseHandle(m_native->output);
    m_native->output = nullptr;
    if (m_native->allocated) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::FreeConsole();
    }
    m_native->allocated = false;
    if (g_released)
        ::SetEvent(g_released);
}
