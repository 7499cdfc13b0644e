#include "platform/manualpage.h"

QString manualPage(const QString& program)
{
    // Every program of the tool has its page in section 1.
    return program + QStringLiteral("(1)");
}
