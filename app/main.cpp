#include "mgr/cqtmainmgr.h"
#include "platform/files.h"
#include "platform/threadexit.h"
#include "platform/desktop/fontwarmup.h"
#include "platform/desktop/instancechannel.h"
#include "platform/desktop/terminationwatch.h"
#include "ui/commandline.h"
#include "ui/screenfit.h"
#include "ui/startupwarmup.h"
#include "ui/windowicon.h"
#include "ui/xrlconfigtool.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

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

// A later start given files (or --guide) hands them to the running instance; 0 once it took them.
int handOverToRunningInstance(int argc, char* argv[], const QStringList& toOpen, bool showGuide,
                              const QString& lockPath)
{
    QCoreApplication app(argc, argv);
    const QString socketPath = instance::socketPathBeside(lockPath);
    QString reason;
    if (instance::handOverFiles(socketPath, instance::absolutePaths(toOpen, QDir::currentPath()),
                                instance::kHandOverTimeoutMs, reason, showGuide))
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
    // Before any pattern is matched: worker threads end while the window runs.
    protectThreadExit();
    // --help and --version answer and exit before anything starts.
    const int answered = commandline::answerHelpOrVersion(argumentList(argc, argv));
    if (answered >= 0)
        return answered;
    QString reason;
    // Held until it is released below or the process ends, however it ends.
    files::InstanceLock instanceLock;
    const QString lockPath = instanceLock.place(reason);
    if (lockPath.isEmpty()) {
        refuseToStart(reason);
        return 1;
    }
    // Read before QApplication takes its own switches out of argv.
    const QStringList toOpen = instance::filesFromArguments(argumentList(argc, argv));
    // --guide asks a running instance too (the installer's last page may start
    // the tool and then ask for its guide).
    const bool showGuide = commandline::wantsGuide(argumentList(argc, argv));
    switch (instanceLock.take(!toOpen.isEmpty() || showGuide, reason)) {
    case singleinstance::Start::Run:
        break;
    case singleinstance::Start::LeaveSilently:
        // Another instance runs and there is nothing to tell it: leave at once, showing nothing.
        return 0;
    case singleinstance::Start::HandOver:
        return handOverToRunningInstance(argc, argv, toOpen, showGuide, lockPath);
    case singleinstance::Start::Refuse:
        refuseToStart(reason);
        return 1;
    }

    // Read while the application object connects to the display; waited for
    // before the window, whose first widgets measure their texts.
    FontWarmUp fonts;
    fonts.start();

    // The tool paints with the raster engine only. Without this, the first
    // native window loads the X server's OpenGL driver, about a third of the
    // start-up time; a user who needs it can still set the variable.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    // Crisp on high-density screens: Qt scales the window, and pictures have @2x
    // variants. Qt 6 does both always; on X11 chooseInterfaceScaling decides.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    chooseInterfaceScaling(argc, argv);

    int result = 0;
    {
        QApplication app(argc, argv);
        // Beside the window's construction; waited for before the application ends.
        StartupWarmUp warmUp;
        warmUp.start();
        // Where no desktop file names the icon (Windows), every window of the
        // tool shows the program's own in its title bar and the taskbar.
        if (!toolWindowIcon().isNull())
            QApplication::setWindowIcon(toolWindowIcon());
        mainMgr::instance().init();

        fonts.wait();
        XRLConfigTool window;
        instance::InstanceServer server;
        QObject::connect(&server, &instance::InstanceServer::guideAsked, &window,
                         &XRLConfigTool::showUserGuide);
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
        // --guide (the installer's last page): the guide's window over the tool's.
        if (showGuide)
            window.showUserGuide();
        window.offerRecovery(instance::absolutePaths(toOpen, QDir::currentPath()));
        result = app.exec();

        instanceLock.release();
    }
    return result;
}
