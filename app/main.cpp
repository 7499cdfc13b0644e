#include "mgr/cqtmainmgr.h"
#include "mgr/singleinstance.h"
#include "platform/instancechannel.h"
#include "platform/terminationwatch.h"
#include "ui/commandline.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Windows: one instance per logon session, told by the named mutex
// "XRLConfigTool" (the session's own namespace); the hand-over pipe is named
// after the user.
QString instanceLockPath(QString&)
{
    wchar_t name[257] = {};
    DWORD size = DWORD(sizeof name / sizeof name[0]);
    const QString user = ::GetUserNameW(name, &size) ? QString::fromWCharArray(name) : QStringLiteral("user");
    return QStringLiteral("XRLConfigTool-") + user;
}
#else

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
#endif

void refuseToStart(const QString& reason)
{
    std::fprintf(stderr, "xrl-config-tool: cannot take the single-instance lock: %s\n",
                 reason.toLocal8Bit().constData());
}

QStringList argumentList(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// A later start given files hands them to the running instance; 0 once it took them.
int handOverToRunningInstance(int argc, char* argv[], const QStringList& files, const QString& lockPath)
{
    QCoreApplication app(argc, argv);
    const QString socketPath = instance::socketPathBeside(lockPath);
    QString reason;
    if (instance::handOverFiles(socketPath, instance::absolutePaths(files, QDir::currentPath()),
                                instance::kHandOverTimeoutMs, reason))
        return 0;
    std::fprintf(stderr,
                 "xrl-config-tool: an instance is running, but it did not take the file "
                 "(nobody answered at %s: %s)\n",
                 socketPath.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    // --help and --version answer and exit before anything starts.
    const int answered = commandline::answerHelpOrVersion(argumentList(argc, argv));
    if (answered >= 0)
        return answered;
    QString reason;
    const QString lockPath = instanceLockPath(reason);
    if (lockPath.isEmpty()) {
        refuseToStart(reason);
        return 1;
    }
    // Read before QApplication takes its own switches out of argv.
    const QStringList files = instance::filesFromArguments(argumentList(argc, argv));
#ifdef _WIN32
    // Held until the process ends; Windows closes it then, however it ends.
    const HANDLE instanceMutex = ::CreateMutexA(nullptr, FALSE, "XRLConfigTool");
    const DWORD mutexError = ::GetLastError();
    switch (singleinstance::decide(instanceMutex != nullptr, mutexError, !files.isEmpty())) {
    case singleinstance::Start::Run:
        break;
    case singleinstance::Start::LeaveSilently:
        return 0;
    case singleinstance::Start::HandOver:
        return handOverToRunningInstance(argc, argv, files, lockPath);
    case singleinstance::Start::Refuse:
        refuseToStart(QStringLiteral("CreateMutex failed with error %1").arg(mutexError));
        return 1;
    }
#else
    QLockFile instanceLock(lockPath);
    // Only a dead owner makes the lock stale, never its age: an instance may run for days.
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0)) {
        // Only a lock held by a live instance means that one runs already. Without
        // files there is nothing to tell it: leave at once, showing nothing.
        if (instanceLock.error() == QLockFile::LockFailedError)
            return files.isEmpty() ? 0 : handOverToRunningInstance(argc, argv, files, lockPath);
        refuseToStart(instanceLock.error() == QLockFile::PermissionError
                          ? QStringLiteral("%1: permission denied").arg(lockPath)
                          : QStringLiteral("%1: the lock file cannot be used").arg(lockPath));
        return 1;
    }
#endif

    // The tool paints with the raster engine only. Without this, the first
    // native window loads the X server's OpenGL driver, about a third of the
    // start-up time; a user who needs it can still set the variable.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    // Crisp on high-density screens: Qt scales the window, and pictures have @2x variants.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);

    int result = 0;
    {
        QApplication app(argc, argv);
        mainMgr::instance().init();

        XRLConfigTool window;
        instance::InstanceServer server;
        QObject::connect(&server, &instance::InstanceServer::filesReceived, &window,
                         &XRLConfigTool::openFiles);
        QString reason;
        // The tool works without it; only later starts cannot hand files over.
        if (!server.listen(instance::socketPathBeside(lockPath), reason))
            std::fprintf(stderr, "xrl-config-tool: files given to later starts cannot reach this one: %s\n",
                         reason.toLocal8Bit().constData());
        // Asked to end (kill, logout from a terminal, Ctrl+C): the unsaved
        // policy goes into the recovery file, then the tool ends at once.
        TerminationWatch termination;
        QObject::connect(&termination, &TerminationWatch::terminationRequested, &window,
                         &XRLConfigTool::endOnTermination);
        termination.start(reason);
        window.show();
        window.offerRecovery();
        window.openFiles(instance::absolutePaths(files, QDir::currentPath()));
        result = app.exec();

#ifdef _WIN32
        ::CloseHandle(instanceMutex);
#else
        instanceLock.unlock();
#endif
    }
    return result;
}
