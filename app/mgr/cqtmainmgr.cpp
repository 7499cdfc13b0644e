/*
 * Starts the configuration manager and then opens the log sink, in that order because the sink's
 * console and file flags come from the configuration. If configuration fails, the sink is not
 * opened here.
 */
#include "mgr/cqtmainmgr.h"

#include "mgr/cqtconfigmgr.h"
#include "cqtlog.h"
#include "winconsolelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {
const char kLocation[] = "mgr\\cqtmainmgr";
// A fixed number handed to the log; it does not follow the position of the call in this source.
constexpr unsigned int kInitFailureLine = 26;
} // namespace

mainMgr& mainMgr::instance()
{
    static mainMgr manager;
    return manager;
}

int mainMgr::init()
{
    const int result = CQTConfigMgr::instance().initialize();
    if (!CQTLog::checkResult(result)) {
        CQTLog::instance()->logErrorBacktrace(kLocation, kInitFailureLine, "", kLastErrorCode);
        return result;
    }

    // Without a temporary folder the sink stays unopened, yet start-up still counts as successful.
    const QStringList temp = QStandardPaths::standardLocations(QStandardPaths::TempLocation);
    if (temp.isEmpty())
        return 0;
    WinConsoleLog::sink().open(QDir::toNativeSeparators(temp.first()) + QLatin1Char('/'),
                               QCoreApplication::applicationName(), CQTConfigMgr::logConsole() != 0,
                               CQTConfigMgr::logFile() != 0);
    return 0;
}
