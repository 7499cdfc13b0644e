// The console on Windows: the console window the process was started in, or
// one of its own (AllocConsole); colours with SetConsoleTextAttribute, the
// title with SetConsoleTitleA, released with FreeConsole.
#include "consoleoutput.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>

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

// Windows colour bits (blue 1, green 2, red 4) to ANSI colour numbers (red 1, green 2, blue 4).
int ansiColour(unsigned short nibble)
{
    return ((nibble & 0x1) << 2) | (nibble & 0x2) | ((nibble & 0x4) >> 2);
}

} // namespace

ConsoleOutput::ConsoleOutput() = default;

ConsoleOutput::~ConsoleOutput()
{
    release();
}

QByteArray ConsoleOutput::sgrSequence(unsigned short attribute)
{
    if (attribute == 0)
        attribute = ConsoleColour::White;
    const unsigned short fg = attribute & 0x0F;
    const unsigned short bg = (attribute >> 4) & 0x0F;
    QByteArray seq("\033[0;");
    seq += QByteArray::number(((fg & 0x8) ? 90 : 30) + ansiColour(fg));
    seq += ';' + QByteArray::number(((bg & 0x8) ? 100 : 40) + ansiColour(bg));
    seq += 'm';
    return seq;
}

QByteArray ConsoleOutput::titleSequence(const char* title)
{
    return QByteArray("\033]0;") + title + '\007';
}

bool ConsoleOutput::create(const char* title, bool protectClose, bool& existedBefore)
{
    if (m_output)
        return false;
    existedBefore = ::GetConsoleWindow() != nullptr;
    if (!existedBefore) {
        if (!::AllocConsole())
            return false;
        m_allocated = true;
        // The C runtime's streams (and Qt's messages through them) into the new console.
        FILE* stream = nullptr;
        freopen_s(&stream, "CONOUT$", "w", stdout);
        freopen_s(&stream, "CONOUT$", "w", stderr);
    }
    const HANDLE output = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (output == INVALID_HANDLE_VALUE) {
        if (m_allocated)
            ::FreeConsole();
        m_allocated = false;
        return false;
    }
    m_output = output;
    m_closed = false;
    if (title)
        ::SetConsoleTitleA(title);
    if (protectClose && m_allocated) {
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
    if (m_output)
        ::SetConsoleTextAttribute(static_cast<HANDLE>(m_output), attribute ? attribute : ConsoleColour::White);
}

void ConsoleOutput::writeText(const char* text)
{
    writeBytes(text ? QByteArray(text) : QByteArray("\n"));
}

void ConsoleOutput::writeBytes(const QByteArray& bytes)
{
    if (!m_output || m_closed)
        return;
    const char* data = bytes.constData();
    DWORD left = DWORD(bytes.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteConsoleA(static_cast<HANDLE>(m_output), data, left, &written, nullptr) || written == 0)
            return;
        data += written;
        left -= written;
    }
}

void ConsoleOutput::markClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (!m_onClosed)
        return;
    std::function<void()> handler = m_onClosed;
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(QCoreApplication::instance(), handler, Qt::QueuedConnection);
}

void ConsoleOutput::release()
{
    if (!m_output)
        return;
    ::SetConsoleTextAttribute(static_cast<HANDLE>(m_output), ConsoleColour::White);
    ::SetConsoleCtrlHandler(consoleControl, FALSE);
    g_onClose = nullptr;
    ::CloseHandle(static_cast<HANDLE>(m_output));
    m_output = nullptr;
    if (m_allocated) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::FreeConsole();
    }
    m_allocated = false;
    if (g_released)
        ::SetEvent(g_released);
}

// The terminal-window parts of the Linux console have no use here.
bool ConsoleOutput::openTerminalWindow()
{
    return false;
}

void ConsoleOutput::redirectStandardStreams() {}

void ConsoleOutput::restoreStandardStreams() {}

void ConsoleOutput::watchForClose() {}
