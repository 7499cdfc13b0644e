#pragma once

#include <QString>

// Where a program's reference is read on this system: its manual page
// ("xrlctl(1)") on a POSIX system (manualpage_unix.cpp); empty on Windows
// (manualpage_win.cpp), which has no manual pages: the user guide the
// installer puts beside the program stands for them there.
QString manualPage(const QString& program);
