// The result parameter of QAbstractNativeEventFilter::nativeEventFilter: a
// long in Qt 5, a qintptr in Qt 6 (the Windows filters override it).
#pragma once

#include <QtGlobal>

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using NativeEventResult = qintptr;
#else
using NativeEventResult = long;
#endif
