// xrlctl: the XRL Configuration Tool's policy operations for scripts and fleets.

#include "dispatch.h"
#include "platform/threadexit.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // Before any pattern is matched: the fleet's port threads end before xrlctl does.
    protectThreadExit();
    QCoreApplication app(argc, argv);
    // The window's names: they place the per-user ports folder both tools read.
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("XRL Configuration Tool"));
    return cli::run(QCoreApplication::arguments().mid(1));
}
