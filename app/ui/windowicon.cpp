#include "ui/windowicon.h"

#include <QSize>

#ifdef XRL_WINDOW_ICON
// The build's resources, in this library: their registration must be pulled in.
static void initWindowIconResources()
{
    Q_INIT_RESOURCE(xrlwindowicon);
}
#endif

QIcon toolWindowIcon()
{
    QIcon icon;
#ifdef XRL_WINDOW_ICON
    initWindowIconResources();
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/xrl-window-icon/%1.png").arg(size), QSize(size, size));
#endif
    return icon;
}
