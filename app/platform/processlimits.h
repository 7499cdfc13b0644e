#pragma once

#include <QtGlobal>

// How many files (descriptors) this process may hold open at once: its
// RLIMIT_NOFILE on a POSIX system (processlimits_unix.cpp); -1 where no such
// per-process limit applies, as on Windows (processlimits_win.cpp), whose
// lines and threads are handles no limit of that size bounds.
qint64 openFileLimit();

// Raises this process's open-file limit to `wanted` where it is lower and the
// hard limit allows (at most to the hard limit); never lowers it. The limit
// in force afterwards, as openFileLimit() gives it.
qint64 raiseOpenFileLimit(qint64 wanted);
