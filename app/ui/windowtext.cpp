/*
 * Looks each text up in the installed translators at call time; without a translation it comes
 * back unchanged.
 */
#include "ui/windowtext.h"

#include <QCoreApplication>

QString trWindow(const char* text)
{
    return QCoreApplication::translate("MainWindowXRLConfigTool", text);
}
