#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Port arguments of the command line: "COM5", "5" or a device path, turned
// into COM port numbers of the port namespace.
namespace portargs {

enum class Resolution
{
    Ok,
    BadSyntax, // neither COM<n>, <n> nor a path: a usage error
    NotFound   // a path that leads to no port of the namespace
};

// One argument to its COM number. A device path (anything holding a "/") is
// looked up in the namespace, by its entry or by the device behind it; a name
// or number needs no present port. The reason when it does not resolve.
Resolution resolve(const QString& argument, int& number, QString& error);

// Every value of every --port (each may be a comma list), in order, without
// repeats; stops at the first one that does not resolve.
Resolution resolveAll(const QStringList& values, QList<int>& numbers, QString& error);

// The numbers of the present ports, in the namespace's order.
QList<int> presentPorts();

// "COM5"
QString portName(int number);

} // namespace portargs
