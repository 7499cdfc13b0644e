/*
 * Hooks interrupts and termination requests through the C runtime's signal().
 */
#include "interrupt.h"

#include <csignal>

namespace interrupt {

void installHandler(void (*handler)(int))
{
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}

// The runtime resets a signal to its default before calling the handler, which fits this answer.
bool repeatEndsAtOnce(int)
{
    return true;
}

} // namespace interrupt
