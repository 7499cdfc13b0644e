#include "interrupt.h"

#include <atomic>
#include <csignal>

namespace interrupt {

namespace {

std::atomic<int> g_signal{0};

extern "C" void onSignal(int number)
{
    // A second signal while the first is being honoured ends xrlctl at once.
    int expected = 0;
    if (!g_signal.compare_exchange_strong(expected, number) && repeatEndsAtOnce(number)) {
        std::signal(number, SIG_DFL);
        std::raise(number);
    }
}

} // namespace

void catchDuringWrites()
{
    installHandler(onSignal);
}

bool requested()
{
    return g_signal.load() != 0;
}

int signalNumber()
{
    return g_signal.load();
}

} // namespace interrupt
