#include "cqtmainmgr.h"
#include "xrlconfigtool.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder of the shared temporary folder that only this user can reach:
// created with mode 0700, or refused when someone else made it first.
bool privateFolder(const QString& dir, QString& reason)
{
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        reason = QStringLiteral("it is not a folder");
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        reason = QStringLiteral("it belongs to another user");
        return false;
    }
    if ((info.st_mode & 0777) != 0700) {
        reason = QStringLiteral("others may use it (mode %1, not 0700)").arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return false;
    }
    return true;
}

// One instance per user: the lock lives in the per-user runtime directory.
// Empty, with the reason, when no folder of the user's own is to be had.
QString instanceLockPath(QString& reason)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        dir = QDir::tempPath() + QStringLiteral("/XRLConfigTool-%1").arg(::geteuid());
        if (!privateFolder(dir, reason)) {
            reason = QStringLiteral("%1: %2").arg(dir, reason);
            return QString();
        }
    }
    return dir + QStringLiteral("/XRLConfigTool.lock");
}

void refuseToStart(const QString& reason)
{
    std::fprintf(stderr, "xrl-config-tool: cannot take the single-instance lock: %s\n",
                 reason.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char* argv[])
{
    QString reason;
    const QString lockPath = instanceLockPath(reason);
    if (lockPath.isEmpty()) {
        refuseToStart(reason);
        return 1;
    }
    QLockFile instanceLock(lockPath);
    // Only a dead owner makes the lock stale, never its age: an instance may run for days.
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0)) {
        // Only a lock held by a live instance means that one runs already.
        if (instanceLock.error() == QLockFile::LockFailedError)
            return 0;
        refuseToStart(instanceLock.error() == QLockFile::PermissionError
                          ? QStringLiteral("%1: permission denied").arg(lockPath)
                          : QStringLiteral("%1: the lock file cannot be used").arg(lockPath));
        return 1;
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
