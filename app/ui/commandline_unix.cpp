/*
 * Writes the text in the locale's encoding and flushes it before returning.
 */
#include "ui/commandline.h"

#include <cstdio>

namespace commandline {

void show(const QString& text)
{
    const QByteArray out = text.toLocal8Bit();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

} // namespace commandline
