/*
 * Keeps a process-wide list of live singleton objects and gives them a shared creation lock, a
 * fatal exit and readable type names. Construction adds an object to the list and destruction
 * takes it out, both under one mutex that is separate from the recursive creation lock.
 */
#include "cqtsingleton.h"

#include "cqtlog.h"

#include <QByteArray>
#include <QDateTime>
#include <QMessageLogger>

#include <cstdlib>
#include <cxxabi.h>

namespace {

const char kSingletonLocation[] = ".\\include\\cqtsingleton";

// Function-local statics are built on first use, so a singleton constructed during another file's
// static initialisation still finds the mutex and the list ready.
QMutex& registryMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<CQTAbstractSingleton*>& registry()
{
    static QList<CQTAbstractSingleton*> list;
    return list;
}

} // namespace

CQTAbstractSingleton::CQTAbstractSingleton()
{
    QMutexLocker lock(&registryMutex());
    registry().append(this);
}

CQTAbstractSingleton::~CQTAbstractSingleton()
{
    QMutexLocker lock(&registryMutex());
    registry().removeAll(this);
}

QList<CQTAbstractSingleton*> CQTAbstractSingleton::registeredSingletons()
{
    QMutexLocker lock(&registryMutex());
    // Copied while the lock is held, so callers iterate without it; the pointers carry no
    // ownership.
    return registry();
}

QRecursiveMutex& CQTAbstractSingleton::creationMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

void CQTAbstractSingleton::fatal(const char* message)
{
    // The log itself may be the object that failed, so it is only used once it exists.
    if (CQTLog* log = CQTSingleton<CQTLog>::existingInstance())
        log->logFatal(kSingletonLocation, __LINE__, "", "%s", message);
    const QByteArray line = QByteArray("[FATAL]: ") + message + " [" +
                            QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1() +
                            "] [file: '" + kSingletonLocation + "', line: " + QByteArray::number(__LINE__) +
                            "]";
    QMessageLogger(kSingletonLocation, __LINE__, "").fatal("%s", line.constData());
    std::exit(-1);
}

std::string CQTAbstractSingleton::readableTypeName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type.name();
    // __cxa_demangle allocates with malloc, hence free, which accepts the null of a failed call.
    std::free(demangled);
    return name;
}
