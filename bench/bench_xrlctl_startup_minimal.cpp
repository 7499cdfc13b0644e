// The reference for bench_xrlctl_startup: the smallest Qt Core program, which
// constructs its QCoreApplication and exits.
#include "benchhelp.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    if (bench::answeredHelp(argc, argv,
                            "Usage: bench_xrlctl_startup_minimal\n\n"
                            "The smallest Qt Core program; bench_xrlctl_startup starts it beside xrlctl\n"
                            "as the reference for xrlctl's start-up.\n"))
        return 0;
    QCoreApplication app(argc, argv);
    return 0;
}
