#pragma once

#include <QString>
#include <QtGlobal>

#include <ctime>

// Times as text for what worker threads write (the audit trail's entries,
// backups' names), from the epoch milliseconds with the C library's reentrant
// calls and plain digits. Qt 5.15's date formatting goes through QLocale, whose
// first use in a process is not safe from several threads at once: it gave an
// empty time now and then to concurrent writes.
namespace clocktext {

// 2026-03-04T05:06:07.089Z
QString utcWithMs(qint64 msecsSinceEpoch);

// 20260304-070607 in this computer's time zone.
QString localCompact(qint64 msecsSinceEpoch);

// The broken-down time of `seconds`, in UTC or in this computer's time zone;
// false when the system cannot give it. Reentrant on every system
// (clocktext_unix.cpp: gmtime_r/localtime_r, clocktext_win.cpp: gmtime_s/localtime_s).
bool brokenDown(std::time_t seconds, bool local, std::tm& into);

} // namespace clocktext
