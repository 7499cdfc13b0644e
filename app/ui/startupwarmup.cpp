// Everything here only fills caches that Qt keeps for the whole process and
// guards with its own locks; the main thread finds them filled, or fills what
// is missing itself, so the window looks and behaves the same either way.
#include "ui/startupwarmup.h"

#include <QFontDatabase>
#include <QImageReader>

#include <system_error>
#include <thread>

struct StartupWarmUp::Private
{
    std::thread worker;
};

StartupWarmUp::StartupWarmUp() : d(new Private) {}

StartupWarmUp::~StartupWarmUp()
{
    wait();
}

void StartupWarmUp::start()
{
    if (d->worker.joinable())
        return;
    // Without a thread the window does the same work when it needs it, as always.
    try {
        d->worker = std::thread([] {
            // Loads every image-format plugin; the instances move to the main thread.
            QImageReader::supportedImageFormats();
#ifndef Q_OS_WIN
            // Reads the system's font list (fontconfig's) once for the process.
            // Qt on Windows asks the system for fonts as they are needed.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
            QFontDatabase::families();
#else
            QFontDatabase().families();
#endif
#endif
        });
    } catch (const std::system_error&) {
    }
}

void StartupWarmUp::wait()
{
    if (d->worker.joinable())
        d->worker.join();
}
