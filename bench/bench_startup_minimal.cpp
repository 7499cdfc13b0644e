// The reference for bench_startup: the smallest Qt program that shows a main window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(718, 707);
    window.show();
    return app.exec();
}
