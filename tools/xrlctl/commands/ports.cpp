/*
 * Joins two sources into one listing: the names from the ports folder decide which ports appear,
 * and the enumerator only supplies descriptions for their numbers. The names are first reduced to
 * one per port number; each then goes into the JSON array and, without --json, is printed at once
 * as a line.
 */
#include "ports.h"

#include "jsonview.h"
#include "textview.h"

#include "platform/comportnamespace.h"
#include "platform/serialdeviceenumerator.h"

#include <QHash>
#include <QJsonArray>

namespace cli {

const char* PortsCommand::help() const
{
    return R"(Usage: xrlctl ports [--json]

Lists the present COM ports: name (COM<n>, whatever the letter case of its
entry), device path and description.
)";
}

int PortsCommand::run(const Arguments& args, Output& out)
{
    const QString unexpected = noPositional(args);
    if (!unexpected.isEmpty())
        return usageError(out, unexpected);

    QList<ComPortName> names;
    if (!ComPortNamespace::list(names))
        return failure(out, QStringLiteral("The ports folder %1 cannot be read")
                                .arg(ComPortNamespace::portsDirectory()));
    QList<quint32> numbers;
    QList<QByteArray> descriptions;
    enumerateComPorts(numbers, descriptions);
    QHash<quint32, QString> descriptionOf;
    // The two lists are parallel, so the loop stops at the shorter one; a port left without a
    // description gets an empty string from value() further down.
    for (int i = 0; i < numbers.size() && i < descriptions.size(); ++i)
        descriptionOf.insert(numbers.at(i), QString::fromUtf8(descriptions.at(i)));

    // One line per port, under its name COM<n>: an entry spelled otherwise
    // (com5) stands for that port only when no COM5 is there, as for --port.
    QList<ComPortName> shown;
    // Maps a port number to its index in shown, so that a replacement keeps the place of the first
    // entry: com5, COM7, COM5 ends as COM5, COM7.
    QHash<quint32, int> shownAt;
    for (const ComPortName& port : qAsConst(names)) {
        const auto at = shownAt.constFind(port.number);
        if (at == shownAt.constEnd()) {
            shownAt.insert(port.number, shown.size());
            shown << port;
        } else if (port.name == ComPortNamespace::portName(port.number)) {
            shown[*at] = port;
        }
    }

    QJsonArray list;
    for (const ComPortName& port : qAsConst(shown)) {
        const QString description = descriptionOf.value(port.number);
        list.append(jsonview::portEntryObject(port, description));
        if (!out.json)
            out.line(textview::portLine(port, description));
    }
    if (out.json) {
        QJsonObject object;
        object.insert(QStringLiteral("ports"), list);
        out.document(object, name(), kExitOk);
    }
    return kExitOk;
}

} // namespace cli
