#include "platform/comportnamespace.h"

#include <QRegularExpression>

// What a port name is, on every system: the namespace's entries, the port
// arguments of the command line and the names shown all go through here.
namespace ComPortNamespace {

bool parsePortName(const QString& name, quint32* number)
{
    // No leading zero: "COM05" would be a name no port number leads back to.
    // \z, not $: "$" would also match before a final line break, and an entry
    // "COM5\n" would pass for COM5 and break every listing it is printed in.
    static const QRegularExpression pattern(QStringLiteral("^[Cc][Oo][Mm]([1-9][0-9]{0,8})\\z"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    const quint32 value = match.captured(1).toUInt();
    if (number)
        *number = value;
    return true;
}

QString portName(quint32 number)
{
    return QStringLiteral("COM%1").arg(number);
}

namespace {

// The port of number n among `ports`: "COMn" itself, else the first spelled in
// other letter case; null when there is none.
const ComPortName* findPort(const QList<ComPortName>& ports, int number)
{
    const QString wanted = portName(quint32(number));
    const ComPortName* other = nullptr;
    for (const ComPortName& port : ports) {
        if (port.name == wanted)
            return &port;
        if (!other && port.name.compare(wanted, Qt::CaseInsensitive) == 0)
            other = &port;
    }
    return other;
}

} // namespace

bool findPresentPort(int number, ComPortName& port)
{
    if (number < 1)
        return false;
    if (findOwnEntry(number, port))
        return true;
    QList<ComPortName> ports;
    list(ports);
    const ComPortName* found = findPort(ports, number);
    if (found)
        port = *found;
    return found != nullptr;
}

QString devicePathForPort(int number)
{
    ComPortName port;
    return findPresentPort(number, port) ? port.devicePath : QString();
}

} // namespace ComPortNamespace
