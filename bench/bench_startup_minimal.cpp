// The reference for bench_startup: the smallest Qt program that shows a main window,
// started the way xrl-config-tool starts its own (app/main.cpp): the raster engine
// only (no OpenGL integration of the X server) and the same high-DPI attributes, so
// that the two differ only in what the tool's window does.
#include "benchhelp.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    if (bench::answeredHelp(argc, argv,
                            "Usage: bench_startup_minimal\n\n"
                            "The smallest Qt program that shows a main window; bench_startup starts it\n"
                            "beside the tool as the reference for the window's start-up. It sets what\n"
                            "the tool sets for itself before its window: QT_XCB_GL_INTEGRATION=none\n"
                            "(unless set) and Qt's high-DPI scaling and pixmap attributes.\n"))
        return 0;
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(718, 707);
    window.show();
    return app.exec();
}
