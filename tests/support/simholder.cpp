// Starts simulated devices and holds them until it is ended, for the test that
// they end with the program that started them (tst_simdevice).
//
//   xrl-sim-holder PORTS_DIR COUNT
//
// Prints each simulator's process id on a line of its own, then "ready".

#include "simdevice.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString portsDir = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    std::vector<std::unique_ptr<SimDevice>> sims;
    for (int i = 0; i < count; ++i) {
        auto sim = std::make_unique<SimDevice>(portsDir);
        sim->setPort(i + 1);
        if (!sim->start()) {
            std::fprintf(stderr, "the simulator on COM%d did not start: %s\n", i + 1, qPrintable(sim->errorOutput()));
            return 1;
        }
        std::printf("%lld\n", static_cast<long long>(sim->processId()));
        sims.push_back(std::move(sim));
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
