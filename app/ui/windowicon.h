#pragma once

#include <QIcon>

// The tool's own icon for its windows' title bars and the taskbar, where no
// desktop file names it: the Windows build carries it at the sizes Windows
// asks for (rendered from dist/com.norvane.xrl_config_tool.svg while building,
// cmake/windows-resources.cmake). Elsewhere a null icon: the desktop's menu
// entry gives the window its icon there.
QIcon toolWindowIcon();
