#include "interrupt.h"

#include <csignal>

namespace interrupt {

void installHandler(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // A reader that went away (`| head`) leaves nothing more to print: the
    // write to the pipe fails (EPIPE) and the device's write goes on. A file
    // that would pass the size limit fails its write (EFBIG), which is reported.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool repeatEndsAtOnce(int number)
{
    return number != SIGHUP;
}

} // namespace interrupt
