// xrlctl: the XRL Configuration Tool's policy operations for scripts and fleets.

#include "dispatch.h"
#include "fleet.h"

#include "platform/processlimits.h"
#include "platform/threadexit.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    // Before any pattern is matched: the fleet's port threads end before xrlctl does.
    protectThreadExit();
    // Room for the largest pool of ports the hard limit allows: under the usual
    // soft limit of 1,024 files a fleet would run 120 ports at a time.
    raiseOpenFileLimit(qint64(kMaxDefaultJobs) * kFilesPerPort + kReservedFiles);
    QCoreApplication app(argc, argv);
    // The window's names: they place the per-user ports folder both tools read.
    QCoreApplication::setOrganizationName(QStringLiteral("Norvane"));
    QCoreApplication::setApplicationName(QStringLiteral("XRL Configuration Tool"));
    return cli::run(QCoreApplication::arguments().mid(1));
}
