// Qt's fonts on Linux come from fontconfig, whose first use parses its XML
// configuration and maps its caches: some milliseconds that the window's
// first text would otherwise wait for. fontconfig keeps one configuration per
// process and is safe to call from any thread; Qt then finds it made.
#include "platform/desktop/fontwarmup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

struct FontWarmUp::Private
{
    std::thread reader;
};

FontWarmUp::FontWarmUp() : d(new Private) {}

FontWarmUp::~FontWarmUp()
{
    wait();
}

void FontWarmUp::start()
{
    if (d->reader.joinable())
        return;
    // Without a thread, Qt reads it when it first needs it, as always.
    try {
        d->reader = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
    }
}

void FontWarmUp::wait()
{
    if (d->reader.joinable())
        d->reader.join();
}
