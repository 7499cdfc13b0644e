#include "platform/threadexit.h"

#include <QByteArray>
#include <QtGlobal>

// Qt 6 keeps each thread's PCRE2 JIT stack in a thread_local with a destructor,
// touched by every JIT match. With mingw-w64's GCC (posix threads, emulated
// TLS) a thread's thread_local destructors run after its TLS storage has been
// freed (both are winpthreads key destructors, called in the order the keys
// were made). At the exit of a worker thread that matched, that destructor frees
// a pointer read from freed memory. Under Wine the fault is caught around the
// TLS callback but leaves winpthreads' key lock taken, and the process's own
// exit then waits for it for ever (tests/windows/qt6hang shows it). Without the
// JIT, Qt never touches that thread_local. Our patterns are short and match
// short texts: the interpreter is enough for them.
void protectThreadExit()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    // Read once, when Qt first optimizes a pattern; a choice the user made stays.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", QByteArray("0"));
#endif
}
