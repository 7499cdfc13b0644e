#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One name of the COM port namespace and the device behind it.
struct ComPortName
{
    QString name;       // "COM" + digits, spelled as found ("com3" stays "com3")
    quint32 number = 0; // the decimal value of the digits
    QString entryPath;  // what the line opens: the ports-directory entry or the /dev node of an
                        // automatic entry; on Windows "\\.\COMn"
    QString devicePath; // the device itself: the character device's canonical path; on Windows
                        // the same as entryPath
};

// The COM port namespace: the port names of this computer and the devices
// behind them. On a POSIX system (comportnamespace_unix.cpp) the entries of the
// ports directory ($XRL_PORTS_DIR, else the per-user "ports" folder) plus,
// without $XRL_PORTS_DIR, automatic names for ttyS<i>, ttyUSB<i> and ttyACM<i>
// (COM<i+1>, COM<i+101>, COM<i+201>); on Windows (comportnamespace_win.cpp)
// the ports SERIALCOMM and SetupAPI list. What names are, and which entry a
// number means, is the same on both (comportnamespace.cpp).
namespace ComPortNamespace {

QString portsDirectory();
bool hasAutomaticEntries();

// Parses "COM" (any case) followed by a decimal number from 1 without leading
// zeros, and nothing else (no line break after it); false for anything else.
bool parsePortName(const QString& name, quint32* number = nullptr);

// The port's name as shown and stored: "COM5", whatever the letter case of the
// entry it was found under.
QString portName(quint32 number);

// The present ports, ordered by name as text. False, with an empty list, when
// the ports directory cannot be read.
bool list(QList<ComPortName>& ports);

// The canonical device path behind port number n ("COMn" first, then the same
// name in other letter case); empty when no such port is present.
QString devicePathForPort(int number);

// The namespace entry the handler opens for port number n: the path of the
// "COMn" entry (or of one in other letter case), else where it would be.
QString portPath(int number);

// Directories whose changes can change the namespace; none where the system
// tells of changes another way. The second form takes the ports just listed,
// so that a rescan lists the namespace once.
QStringList watchedDirectories();
QStringList watchedDirectories(const QList<ComPortName>& present);

// The port's own "COMn" entry, found without listing the whole namespace
// (with many devices at once, each looking up its own port); false when it
// names no device, or the system has no such shortcut: the listing decides then.
bool findOwnEntry(int number, ComPortName& port);

// Port number n as present now: its own entry, else the listing's ("COMn"
// itself, else the first spelled in other letter case); false when there is none.
bool findPresentPort(int number, ComPortName& port);

} // namespace ComPortNamespace
