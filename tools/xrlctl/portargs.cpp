/*
 * Turns what the user typed after --port into COM numbers. resolve() first tries the text as a
 * port name or number, which needs no lookup, and only then as a path compared with the listed
 * ports. resolveAll() splits comma lists and feeds the parts to resolve(), while presentPorts()
 * takes the numbers straight from the namespace's list.
 */
#include "portargs.h"

#include "platform/comportnamespace.h"
#include "policy/printable.h"

#include <QFileInfo>

#include <limits>

namespace portargs {

QString portName(int number)
{
    return ComPortNamespace::portName(quint32(number));
}

Resolution resolve(const QString& argument, int& number, QString& error)
{
    const QString text = argument.trimmed();
    quint32 value = 0;
    // A bare number is tried a second time with the prefix added: "5" is parsed as "COM5".
    if (ComPortNamespace::parsePortName(text, &value) ||
        ComPortNamespace::parsePortName(QStringLiteral("COM") + text, &value)) {
        // The namespace counts in quint32 and the callers in int: a number above 2147483647 would
        // turn negative in the cast below.
        if (value > quint32(std::numeric_limits<int>::max())) {
            error = QStringLiteral("%1 is not a port: the number is too large").arg(policy::displayPath(argument));
            return Resolution::BadSyntax;
        }
        number = int(value);
        return Resolution::Ok;
    }
    // Without a slash the text is never looked up as a file, so a bare "ttyUSB0" is a syntax error
    // even when the current folder holds such a file.
    if (!text.contains(QLatin1Char('/'))) {
        error = QStringLiteral("%1 is not a port: give COM<n>, <n> or a device path").arg(policy::displayPath(argument));
        return Resolution::BadSyntax;
    }
    const QFileInfo info(text);
    const QString absolute = info.absoluteFilePath();
    // The absolute path keeps symbolic links and is compared with a port's entry; the canonical
    // one has them resolved and is compared with the device. It is empty when the path does not
    // exist, hence the check before it is compared.
    const QString canonical = info.canonicalFilePath();
    QList<ComPortName> ports;
    ComPortNamespace::list(ports);
    // The spelling "COMn" wins over another letter case of the same device.
    const ComPortName* found = nullptr;
    for (const ComPortName& port : qAsConst(ports)) {
        const bool same = QFileInfo(port.entryPath).absoluteFilePath() == absolute ||
                          (!canonical.isEmpty() && port.devicePath == canonical);
        // The first match is kept until one with the exact "COMn" name replaces it; if none has
        // that name, the first stands.
        if (same && (!found || port.name == portName(int(port.number))))
            found = &port;
    }
    if (!found) {
        error = canonical.isEmpty() ? QStringLiteral("%1 does not exist").arg(policy::displayPath(argument))
                                    : QStringLiteral("%1 is not behind any COM port").arg(policy::displayPath(argument));
        return Resolution::NotFound;
    }
    number = int(found->number);
    return Resolution::Ok;
}

Resolution resolveAll(const QStringList& values, QList<int>& numbers, QString& error)
{
    numbers.clear();
    for (const QString& value : values) {
        // Empty parts are dropped: "5,,6" gives two ports, while "," gives none and is refused
        // below.
        const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            error = QStringLiteral("--port needs a port");
            return Resolution::BadSyntax;
        }
        for (const QString& part : parts) {
            int number = 0;
            const Resolution resolution = resolve(part, number, error);
            if (resolution != Resolution::Ok)
                return resolution;
            // Compared after resolving, so "5,COM5" yields port 5 once, at its first place.
            if (!numbers.contains(number))
                numbers << number;
        }
    }
    return Resolution::Ok;
}

QList<int> presentPorts()
{
    QList<ComPortName> ports;
    ComPortNamespace::list(ports);
    QList<int> numbers;
    for (const ComPortName& port : qAsConst(ports)) {
        // Entries that share a number, such as two spellings of one name, count as one port.
        if (!numbers.contains(int(port.number)))
            numbers << int(port.number);
    }
    return numbers;
}

} // namespace portargs
