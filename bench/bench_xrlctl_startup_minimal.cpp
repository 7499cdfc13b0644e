// The reference for bench_xrlctl_startup: the smallest Qt Core program, which
// constructs its QCoreApplication and exits.
#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
