#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

class QSocketNotifier;

// Console character attributes (foreground in bits 0-3, background in 4-7:
// blue, green, red, intensity).
namespace ConsoleColour {
constexpr unsigned short White = 0x07;
constexpr unsigned short BrightWhite = 0x0F;
constexpr unsigned short BrightYellow = 0x0E;
constexpr unsigned short BrightRed = 0x0C;
constexpr unsigned short BrightWhiteOnBrightRed = 0xCF;
} // namespace ConsoleColour

// The text console of the log sink: the terminal the process runs in, or a
// new terminal window fed through a FIFO of its own. On Windows: the console
// the process has, or one of its own (AllocConsole).
class ConsoleOutput
{
public:
    ConsoleOutput();
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    // protectClose has no counterpart on a terminal and is ignored.
    bool create(const char* title, bool protectClose, bool& existedBefore);
    void setColour(unsigned short attribute);
    // A null text writes a line break.
    void writeText(const char* text);
    void release();

#ifdef _WIN32
    bool isAttached() const { return m_output != nullptr; }
#else
    bool isAttached() const { return m_fd >= 0; }
#endif
    // True once the user closed the terminal window this console opened.
    bool isClosed() const { return m_closed; }
    // Called once, from the event loop of the thread that created the console,
    // when its terminal window is closed.
    void setClosedHandler(std::function<void()> handler) { m_onClosed = std::move(handler); }

    // The escape sequence that selects this attribute on an ANSI terminal.
    static QByteArray sgrSequence(unsigned short attribute);
    static QByteArray titleSequence(const char* title);

private:
    bool openTerminalWindow();
    void redirectStandardStreams();
    void restoreStandardStreams();
    void watchForClose();
    void markClosed();
    void writeBytes(const QByteArray& bytes);

    int m_fd = -1;
    bool m_ownsFd = false;
    bool m_closed = false;
    int m_savedStdout = -1;
    int m_savedStderr = -1;
    std::unique_ptr<QSocketNotifier> m_closeWatch;
    std::function<void()> m_onClosed;
#ifdef _WIN32
    // Windows (consoleoutput_win.cpp): the console's output handle; whether
    // AllocConsole made it (then FreeConsole releases it).
    void* m_output = nullptr;
    bool m_allocated = false;
#endif
};
