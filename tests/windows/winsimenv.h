#pragma once
// What scripts/test-windows tells a Windows test about the simulated devices
// it started on the Linux side and linked into the Wine prefix as COM ports.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QThread>

namespace winsim {

// A port number from the environment; 0 when not set.
inline int port(const char* variable)
{
    return qEnvironmentVariableIntValue(variable);
}

// The normal device (8 channels, verbose trace, memory file).
inline int mainPort()
{
    return port("XRL_WIN_PORT");
}

// A device whose first GET_DATA answer comes 1.8 s late.
inline int latePort()
{
    return port("XRL_WIN_LATE_PORT");
}

// A device that never reads its line: writes to it fill the line and then wait.
inline int heldPort()
{
    return port("XRL_WIN_HELD_PORT");
}

// A 4-channel device whose link in the prefix (XRL_WIN_REPOINT_LINK, a Unix
// path) a test may re-point at the main device's line (XRL_WIN_REPOINT_OTHER)
// and back (XRL_WIN_REPOINT_HOME).
inline int repointPort()
{
    return port("XRL_WIN_REPOINT_PORT");
}

// The folder (a Windows path on Wine's Z: drive) with the simulators' memory
// files ("m<port>") and traces ("sim<port>.log").
inline QString simFolder()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("XRL_WIN_SIM_DIR"));
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The simulator's memory file once it holds `expected` (it is rewritten
// after each write); what it holds at the deadline otherwise.
inline QByteArray waitForMemory(int port, const QByteArray& expected, int timeoutMs = 5000)
{
    const QString path = simFolder() + QStringLiteral("/m%1").arg(port);
    QDeadlineTimer deadline(timeoutMs);
    QByteArray now = readFile(path);
    while (now != expected && !deadline.hasExpired()) {
        QThread::msleep(20);
        now = readFile(path);
    }
    return now;
}

// The simulator's trace once it contains `text`; all of it at the deadline otherwise.
inline QString waitForTrace(int port, const QString& text, int timeoutMs = 5000)
{
    const QString path = simFolder() + QStringLiteral("/sim%1.log").arg(port);
    QDeadlineTimer deadline(timeoutMs);
    QString now = QString::fromUtf8(readFile(path));
    while (!now.contains(text) && !deadline.hasExpired()) {
        QThread::msleep(20);
        now = QString::fromUtf8(readFile(path));
    }
    return now;
}

} // namespace winsim
