/*
 * Opens a serial line, with one delayed second attempt made from a local event loop.
 */
#include "device/portopen.h"

#include "platform/serialline.h"

#include <QEventLoop>
#include <QTimer>

bool openRetryingOnce(SerialLine& line, const QString& path, int retryDelayMs)
{
    if (line.open(path))
        return true;
    QEventLoop loop;
    // With the loop as context, the lambda cannot run once this function has returned and its
    // references are gone.
    QTimer::singleShot(retryDelayMs, Qt::PreciseTimer, &loop, [&line, &path, &loop]() {
        line.open(path);
        loop.exit(0);
    });
    loop.exec();
    return line.isOpen();
}
