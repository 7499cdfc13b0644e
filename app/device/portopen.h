#pragma once

#include <QString>

class SerialLine;

// Opens `line` on `path`. When the port is refused, tries once more after
// retryDelayMs: another handler (or another program) may be finishing its own
// transaction. The calling thread's events keep flowing while it waits (a
// nested event loop), so a window stays drawn; whatever runs meanwhile must
// not start a transaction of the same handler.
bool openRetryingOnce(SerialLine& line, const QString& path, int retryDelayMs);
