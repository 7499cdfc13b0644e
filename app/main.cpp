#include "cqtmainmgr.h"
#include "xrlconfigtool.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// One instance per user: the lock lives in the per-user runtime directory.
QString instanceLockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/XRLConfigTool-%1").arg(::getuid());
    QDir().mkpath(dir);
    return dir + QStringLiteral("/XRLConfigTool.lock");
}

} // namespace

int main(int argc, char* argv[])
{
    QLockFile instanceLock(instanceLockPath());
    // Only a dead owner makes the lock stale, never its age: an instance may run for days.
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0)) {
        // Held by a running instance (or by one we may not touch): leave quietly.
        if (instanceLock.error() == QLockFile::LockFailedError ||
            instanceLock.error() == QLockFile::PermissionError)
            return 0;
    }

    // The tool paints with the raster engine only. Without this, the first
    // native window loads the X server's OpenGL driver, about a third of the
    // start-up time; a user who needs it can still set the variable.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    int result = 0;
    {
        QApplication app(argc, argv);
        mainMgr::instance().init();

        XRLConfigTool window;
        window.show();
        result = app.exec();

        instanceLock.unlock();
    }
    return result;
}
