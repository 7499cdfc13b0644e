// The reference for bench_startup: the smallest Qt program that shows a main window.
#include "benchhelp.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    if (bench::answeredHelp(argc, argv,
                            "Usage: bench_startup_minimal\n\n"
                            "The smallest Qt program that shows a main window; bench_startup starts it\n"
                            "beside the tool as the reference for the window's start-up.\n"))
        return 0;
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(718, 707);
    window.show();
    return app.exec();
}
