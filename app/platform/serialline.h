#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

// What a port's name led to when it was opened: two opens with equal
// identities reached the same device. Unknown (empty) when the system cannot tell.
struct LineIdentity
{
    QByteArray key;      // compared; empty: unknown
    QString description; // for messages, e.g. "/dev/pts/3, device 136:3"

    bool isKnown() const { return !key.isEmpty(); }
    bool operator==(const LineIdentity& other) const { return key == other.key; }
    bool operator!=(const LineIdentity& other) const { return key != other.key; }
};

// One exclusively opened serial device: raw binary mode with the port's own
// speed and framing, bytes-waiting query, purge, plain read/write. The system's
// side is serialline_unix.cpp (termios) or serialline_win.cpp (a kernel32 COM
// handle). Every failing call keeps the system's error code for errorText().
class SerialLine
{
public:
    // The longest one write may be held back (by the device's flow control, a
    // full line) before it fails, on Windows: a port there has no write limit of
    // its own by default (0: wait for ever), so the line sets this one. termios
    // has no write limit to set: a POSIX write is not bounded by it.
    static constexpr int kWriteTotalTimeoutMs = 3000;

    SerialLine();
    ~SerialLine();
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Opens the device behind `path` (symbolic links resolved), exclusive against
    // every other open of the same device, in this process or another.
    bool open(const QString& path);
    bool isOpen() const;
    void close();
    // The device the last successful open reached, taken from the open line
    // itself (not from the name, which may lead elsewhere a moment later);
    // unknown when this system cannot identify it.
    const LineIdentity& identity() const { return m_identity; }

    // Reads the line settings; they are restored at close.
    bool readState();
    // Reads the port's time-outs (VMIN/VTIME, COMMTIMEOUTS): the handler's step
    // before raw mode, which fails when the port cannot tell them.
    bool readTimeouts();
    // Applies raw binary mode with the given inter-byte read timeout, keeping
    // speed and framing as the driver has them; pending bytes are discarded.
    bool applyRawMode(int readIntervalMs);

    // The system's own handle of the open line (a descriptor, or a HANDLE on
    // Windows), -1 when closed: for tests that look at what the line set.
    qintptr nativeHandle() const;

    // Bytes waiting in the receive queue, -1 on failure.
    int bytesWaiting();
    // Waits at most timeoutMs for a byte to arrive, returning as soon as one
    // does (at once when some are waiting already); false when none came.
    bool waitReadable(int timeoutMs);
    // Whether the device went away under the open line (hang-up, error): no byte
    // will come any more, and lastErrorCode() says why.
    bool hungUp() const { return m_hungUp; }
    bool purge();
    // Reads until n bytes came or the line's read timing ends the wait; -1 when
    // the first read already failed.
    qint64 read(void* buffer, qint64 n);
    // Fewer than n (or -1 when nothing went out) on failure, lastErrorCode() saying why.
    qint64 write(const void* buffer, qint64 n);

    // When the last open reached something that is not a serial line (a link
    // to /dev/null, a regular file): what it is, e.g. "/dev/null is a character
    // device of another kind"; empty otherwise. Such an open fails at once and
    // trying again cannot help.
    const QString& notSerialReason() const { return m_notSerial; }

    int lastErrorCode() const { return m_lastErrno; }
    // The system's text for an error code, without line breaks; empty for 0.
    static QString errorText(int code);

private:
    bool fail();
    // One read of the system: bytes taken (0 when the read timing ran out), -1 on failure.
    qint64 readOnce(char* buffer, qint64 n);
    static QString systemErrorText(int code);

    // What the system keeps of an open line; defined by the backend, so that
    // callers need neither <termios.h> nor <windows.h>.
    struct Native;
    std::unique_ptr<Native> m_native;
    int m_lastErrno = 0;
    bool m_hungUp = false;
    QString m_notSerial;
    LineIdentity m_identity;
};
