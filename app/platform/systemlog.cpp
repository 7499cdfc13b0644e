/*
 * Supplies the fixed names that tag log records and reads the environment switch for logging.
 */
#include "platform/systemlog.h"

#include <QByteArray>
#include <QtGlobal>

namespace systemlog {

QString identifier()
{
    return QStringLiteral("xrl-config-tool");
}

QString eventSource()
{
    return QStringLiteral("XRL Configuration Tool");
}

bool enabled()
{
    // Unset or empty leaves logging on; " OFF " becomes "off".
    const QByteArray value = qgetenv("XRL_SYSTEM_LOG").trimmed().toLower();
    return !(value == "0" || value == "off" || value == "no" || value == "false");
}

} // namespace systemlog
