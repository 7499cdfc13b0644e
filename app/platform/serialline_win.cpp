// The serial line on Windows: a kernel32 COM handle ("\\.\COMn"), opened
// without sharing (Windows' own exclusive access to a COM port).
//
// Windows' serial drivers refuse a second open of a port. Not every driver
// does (Wine's COM ports, some virtual ports), so the line also holds the port
// for itself: a process-wide set of held ports (two opens in one process, on
// any thread) and a named mutex per port (other processes of the tool). A
// refusal of either is reported as Windows reports a held port:
// ERROR_ACCESS_DENIED.
#include "platform/serialline.h"

#include <QElapsedTimer>

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <windows.h>

namespace {

QMutex& heldPortsLock()
{
    static QMutex lock;
    return lock;
}

QSet<QString>& heldPorts()
{
    static QSet<QString> ports;
    return ports;
}

// "\\.\com5" and "COM5" are one port: its name in upper case.
QString portKey(const QString& path)
{
    QString key = path.toUpper();
    if (key.startsWith(QLatin1String("\\\\.\\")))
        key = key.mid(4);
    return key;
}

} // namespace

struct SerialLine::Native
{
    HANDLE handle = nullptr;
    QString key;
    HANDLE portMutex = nullptr;
    bool haveSavedState = false;
    bool haveSavedTimeouts = false;
    DCB savedState{};
    COMMTIMEOUTS savedTimeouts{};
    DCB state{};
};

namespace {

// A COM port above 9 is only reachable through the device namespace; a bare
// "COMn" is given that prefix, anything else is opened as given.
QString win32PortPath(const QString& path)
{
    if (path.startsWith(QLatin1String("\\\\")))
        return path;
    if (path.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return QStringLiteral("\\\\.\\") + path;
    return path;
}

// The kernel's name of the device a handle is open on ("\\Device\\Serial0",
// "\\Device\\VCP0"), asked of the handle itself; empty when it cannot be told.
QString kernelDeviceName(HANDLE handle)
{
    // NtQueryObject is ntdll's, without an import library in every toolchain:
    // looked up at run time. Its name information is a UNICODE_STRING and the name.
    using QueryObject = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
    constexpr int kObjectNameInformation = 1;
    struct Name
    {
        USHORT length;
        USHORT maximumLength;
        PWSTR buffer;
    };
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    if (!query)
        return QString();
    alignas(Name) char buffer[2048] = {};
    ULONG needed = 0;
    if (query(handle, kObjectNameInformation, buffer, sizeof buffer - sizeof(wchar_t), &needed) < 0)
        return QString();
    const auto* name = reinterpret_cast<const Name*>(buffer);
    if (!name->buffer || name->length == 0)
        return QString();
    return QString::fromWCharArray(name->buffer, name->length / int(sizeof(wchar_t)));
}

// What the port's DOS name leads to now ("COM5" -> "\\Device\\Serial0"): a look-up
// of the name, for when the handle cannot say it.
QString dosDeviceTarget(const QString& key)
{
    wchar_t target[1024] = {};
    if (::QueryDosDeviceW(reinterpret_cast<const wchar_t*>(key.utf16()), target, 1024) == 0)
        return QString();
    return QString::fromWCharArray(target);
}

// The device a port's handle reached: the name of its device object (under
// Wine the Unix node the prefix's link led to, "\\??\\Z:\\dev\\pts\\9"), and
// where the driver answers the query (Windows' serial drivers and Wine's
// pseudo-terminals do not) the volume and file index of what it opened.
// Unknown when neither can be had: then nothing is claimed about the device.
LineIdentity identify(HANDLE handle, const QString& key)
{
    QString name = kernelDeviceName(handle);
    if (name.isEmpty())
        name = dosDeviceTarget(key);
    QByteArray file;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info))
        file = QByteArray::number(quint64(info.dwVolumeSerialNumber)) + ':' +
               QByteArray::number((quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    LineIdentity identity;
    if (name.isEmpty() && file.isEmpty())
        return identity;
    identity.key = name.toUtf8() + '|' + file;
    identity.description = name.isEmpty() ? key : name;
    if (!file.isEmpty())
        identity.description += QStringLiteral(", file ") + QString::fromLatin1(file);
    return identity;
}

} // namespace

SerialLine::SerialLine() : m_native(new Native) {}

SerialLine::~SerialLine()
{
    close();
}

bool SerialLine::isOpen() const
{
    return m_native->handle != nullptr;
}

qintptr SerialLine::nativeHandle() const
{
    return m_native->handle ? reinterpret_cast<qintptr>(m_native->handle) : -1;
}

bool SerialLine::fail()
{
    m_lastErrno = int(::GetLastError());
    return false;
}

bool SerialLine::open(const QString& path)
{
    close();
    m_notSerial.clear();
    m_identity = LineIdentity();
    if (path.isEmpty()) {
        m_lastErrno = ERROR_FILE_NOT_FOUND;
        return false;
    }
    const QString native = win32PortPath(path);
    const QString key = portKey(native);
    {
        QMutexLocker locker(&heldPortsLock());
        if (heldPorts().contains(key)) {
            m_lastErrno = ERROR_ACCESS_DENIED;
            return false;
        }
        heldPorts().insert(key);
    }
    const QString mutexName = QStringLiteral("Local\\XRLConfigTool.port.") + key;
    const HANDLE portMutex = ::CreateMutexW(nullptr, FALSE, reinterpret_cast<const wchar_t*>(mutexName.utf16()));
    const DWORD taken = portMutex ? ::WaitForSingleObject(portMutex, 0) : WAIT_FAILED;
    // An abandoned mutex is a tool that ended without closing: the port is free.
    if (taken != WAIT_OBJECT_0 && taken != WAIT_ABANDONED) {
        m_lastErrno = portMutex ? int(ERROR_ACCESS_DENIED) : int(::GetLastError());
        if (portMutex)
            ::CloseHandle(portMutex);
        QMutexLocker locker(&heldPortsLock());
        heldPorts().remove(key);
        return false;
    }
    // Share mode 0: the port is ours alone until CloseHandle; a second open,
    // in this process or another, fails with ERROR_ACCESS_DENIED.
    const HANDLE handle = ::CreateFileW(reinterpret_cast<const wchar_t*>(native.utf16()),
                                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // A name that leads to something else than a COM port (\\.\NUL, a file,
    // a pipe) opens fine; a COM port is a character device whose state can
    // be read. Asked here, before any exchange, so such a port fails at once.
    // Measured under Wine: a COM link to /dev/null is FILE_TYPE_CHAR whose
    // GetCommState fails (ERROR_INVALID_HANDLE), one to a file FILE_TYPE_DISK.
    QString notSerial;
    if (handle != INVALID_HANDLE_VALUE) {
        const DWORD type = ::GetFileType(handle);
        DCB probe{};
        probe.DCBlength = sizeof(probe);
        QString what;
        if (type == FILE_TYPE_DISK)
            what = QStringLiteral("a file");
        else if (type == FILE_TYPE_PIPE)
            what = QStringLiteral("a pipe");
        else if (type != FILE_TYPE_CHAR)
            what = QStringLiteral("not a device");
        else if (!::GetCommState(handle, &probe))
            what = QStringLiteral("a character device of another kind");
        if (!what.isEmpty()) {
            // What the name leads to, as the system names it, where it can tell.
            QString shown = kernelDeviceName(handle);
            if (shown.isEmpty())
                shown = dosDeviceTarget(key);
            notSerial = QStringLiteral("%1 is %2").arg(shown.isEmpty() ? native : shown, what);
            ::CloseHandle(handle);
            ::SetLastError(ERROR_INVALID_FUNCTION);
        }
    }
    if (handle == INVALID_HANDLE_VALUE || !notSerial.isEmpty()) {
        fail();
        m_notSerial = notSerial;
        ::ReleaseMutex(portMutex);
        ::CloseHandle(portMutex);
        QMutexLocker locker(&heldPortsLock());
        heldPorts().remove(key);
        return false;
    }
    *m_native = Native();
    m_native->handle = handle;
    m_native->key = key;
    m_native->portMutex = portMutex;
    m_identity = identify(handle, key);
    return true;
}

void SerialLine::close()
{
    if (!m_native->handle)
        return;
    if (m_native->haveSavedState)
        ::SetCommState(m_native->handle, &m_native->savedState);
    if (m_native->haveSavedTimeouts)
        ::SetCommTimeouts(m_native->handle, &m_native->savedTimeouts);
    ::CloseHandle(m_native->handle);
    m_native->handle = nullptr;
    // Released by the thread that took it; closed from another thread, the
    // mutex is abandoned when that thread ends, which frees the port as well.
    ::ReleaseMutex(m_native->portMutex);
    ::CloseHandle(m_native->portMutex);
    {
        QMutexLocker locker(&heldPortsLock());
        heldPorts().remove(m_native->key);
    }
    *m_native = Native();
}

bool SerialLine::readState()
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(m_native->handle, &dcb))
        return fail();
    m_native->savedState = dcb;
    m_native->state = dcb;
    m_native->haveSavedState = true;
    return true;
}

bool SerialLine::readTimeouts()
{
    COMMTIMEOUTS timeouts{};
    if (!::GetCommTimeouts(m_native->handle, &timeouts))
        return fail();
    m_native->savedTimeouts = timeouts;
    m_native->haveSavedTimeouts = true;
    return true;
}

bool SerialLine::applyRawMode(int readIntervalMs)
{
    // Speed, byte size, parity, stop bits and hardware flow control stay as the
    // driver has them; everything that would change or hold back bytes is off.
    DCB dcb = m_native->state;
    dcb.DCBlength = sizeof dcb;
    dcb.fBinary = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDsrSensitivity = FALSE;
    if (!::SetCommState(m_native->handle, &dcb))
        return fail();
    m_native->state = dcb;

    // As VMIN 0 / VTIME on a termios line: a read returns what came within the
    // interval after the last byte, or nothing after one interval of silence.
    const DWORD interval = DWORD(qBound(100, readIntervalMs, 25500));
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = interval;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = interval;
    // A port's own write limit is usually 0, no limit at all: a device whose
    // flow control holds the line back would then block the write, the worker
    // thread and the window's close for ever. A fixed limit makes it a failed
    // write instead, whatever the length (no per-byte part: chunks are small).
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = DWORD(kWriteTotalTimeoutMs);
    if (!::SetCommTimeouts(m_native->handle, &timeouts))
        return fail();
    // Bytes that were waiting before our request cannot be its answer.
    ::PurgeComm(m_native->handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return true;
}

int SerialLine::bytesWaiting()
{
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(m_native->handle, &errors, &status)) {
        fail();
        return -1;
    }
    return int(status.cbInQue);
}

bool SerialLine::waitReadable(int timeoutMs)
{
    // The port is not opened overlapped, so there is no event to wait on:
    // look at the queue in short steps.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const int waiting = bytesWaiting();
        if (waiting != 0)
            return waiting > 0;
        if (timer.elapsed() >= timeoutMs)
            return false;
        ::Sleep(1);
    }
}

bool SerialLine::purge()
{
    if (!::PurgeComm(m_native->handle, PURGE_RXABORT | PURGE_TXABORT | PURGE_RXCLEAR | PURGE_TXCLEAR))
        return fail();
    return true;
}

qint64 SerialLine::readOnce(char* buffer, qint64 n)
{
    DWORD got = 0;
    if (!::ReadFile(m_native->handle, buffer, DWORD(n), &got, nullptr)) {
        fail();
        return -1;
    }
    return qint64(got);
}

qint64 SerialLine::write(const void* buffer, qint64 n)
{
    if (n <= 0)
        return 0;
    // One synchronous WriteFile takes everything unless the port's write
    // time-out passes first: a short count is that time-out, not a call to repeat.
    DWORD put = 0;
    if (!::WriteFile(m_native->handle, buffer, DWORD(n), &put, nullptr))
        fail();
    else if (qint64(put) < n)
        m_lastErrno = ERROR_TIMEOUT;
    return put > 0 ? qint64(put) : -1;
}

QString SerialLine::systemErrorText(int code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text;
    if (length > 0 && buffer)
        text = QString::fromWCharArray(buffer, int(length));
    if (buffer)
        ::LocalFree(buffer);
    if (text.isEmpty())
        text = QStringLiteral("Windows error %1").arg(code);
    return text;
}
