#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// Console character attributes (foreground in bits 0-3, background in 4-7:
// blue, green, red, intensity).
namespace ConsoleColour {
constexpr unsigned short White = 0x07;
constexpr unsigned short BrightWhite = 0x0F;
constexpr unsigned short BrightYellow = 0x0E;
constexpr unsigned short BrightRed = 0x0C;
constexpr unsigned short BrightWhiteOnBrightRed = 0xCF;
} // namespace ConsoleColour

// The text console of the log sink. On a POSIX system (consoleoutput_unix.cpp):
// the terminal the process runs in, or a new terminal window fed through a FIFO
// of its own. On Windows (consoleoutput_win.cpp): the console the process has,
// or one of its own (AllocConsole).
class ConsoleOutput
{
public:
    ConsoleOutput();
    ~ConsoleOutput();
    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    // protectClose takes the close item off a console window the process made
    // itself; a terminal window has none to take, and ignores it.
    bool create(const char* title, bool protectClose, bool& existedBefore);
    void setColour(unsigned short attribute);
    // A null text writes a line break.
    void writeText(const char* text);
    void release();

    bool isAttached() const;
    // True once the user closed the console window this console opened.
    bool isClosed() const { return m_closed; }
    // Called once, from the event loop of the thread that created the console,
    // when its window is closed.
    void setClosedHandler(std::function<void()> handler) { m_onClosed = std::move(handler); }

    // The escape sequence that selects this attribute on an ANSI terminal.
    static QByteArray sgrSequence(unsigned short attribute);
    static QByteArray titleSequence(const char* title);

private:
    // Hands the close to the handler, once, through the event loop: never from
    // inside a write or the system's callback, as the handler may end the loop.
    void markClosed();
    void writeBytes(const QByteArray& bytes);

    // What the system keeps of the console; defined by the backend.
    struct Native;
    std::unique_ptr<Native> m_native;
    bool m_closed = false;
    std::function<void()> m_onClosed;
};
