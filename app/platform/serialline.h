#pragma once

#include <QString>
#include <QtGlobal>
#ifndef _WIN32
#include <termios.h>
#endif

// One exclusively opened serial device (termios; on Windows a kernel32 COM
// handle, serialline_win.cpp): raw binary mode with the port's own speed and
// framing, bytes-waiting query, purge, plain read/write. Every failing call
// keeps its errno (on Windows: GetLastError()) for errorText().
class SerialLine
{
public:
    SerialLine() = default;
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the device behind `path` (symbolic links resolved), exclusive against
    // every other open of the same device, in this process or another.
    bool open(const QString& path);
#ifndef _WIN32
    bool isOpen() const { return m_fd >= 0; }
#else
    bool isOpen() const { return m_handle != nullptr; }
#endif
    void close();

    // Reads the line settings; they are restored at close.
    bool readState();
    // Reads the current read timing (VMIN/VTIME).
    bool readTimeouts();
    // Applies raw binary mode with the given inter-byte read timeout, keeping
    // speed and framing as the driver has them; pending bytes are discarded.
    bool applyRawMode(int readIntervalMs);

#ifndef _WIN32
    // The line's settings as the driver has them now.
    bool currentSettings(termios& settings);
#endif

    // Bytes waiting in the receive queue, -1 on failure.
    int bytesWaiting();
    // Waits at most timeoutMs for a byte to arrive, returning as soon as one
    // does (at once when some are waiting already); false when none came.
    bool waitReadable(int timeoutMs);
    // Whether the device went away under the open line (hang-up, error): no byte
    // will come any more, and lastErrorCode() says why.
    bool hungUp() const { return m_hungUp; }
    bool purge();
    qint64 read(void* buffer, qint64 n);
    qint64 write(const void* buffer, qint64 n);

    int lastErrorCode() const { return m_lastErrno; }
    static QString errorText(int code);

private:
    bool fail();

#ifndef _WIN32
    int m_fd = -1;
    int m_lastErrno = 0;
    bool m_hungUp = false;
    bool m_haveSavedState = false;
    termios m_savedState{};
    termios m_state{};
#else
    // The HANDLE, the DCB and COMMTIMEOUTS stay opaque here: no <windows.h> for the callers.
    struct WinState;
    void* m_handle = nullptr;
    int m_lastErrno = 0;
    // A lost device shows as a failing queue query on Windows.
    bool m_hungUp = false;
    WinState* m_win = nullptr;
#endif
};
