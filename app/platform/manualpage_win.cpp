/*
 * Ignores the program's name and answers with a null QString.
 */
#include "platform/manualpage.h"

QString manualPage(const QString&)
{
    return QString();
}
