/*
 * Gives the rest of the tool locked access to the preference variables and applies the
 * command-line switches to them. The base class works on the table g_preferences, whose rows point
 * at the same variables, so both sides share one state. One mutex guards the accessors and
 * initialize().
 */
#include "mgr/cqtconfigmgr.h"

#include "mgr/preferences.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRecursiveMutex>
#include <QStringList>

namespace {

// Recursive, so code running inside initialize() or storeValue() can call a locked accessor on the
// same thread without deadlock.
QRecursiveMutex& accessorMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

// The pointer has lost its type, so isBool must match the variable: true for bool, false for
// std::int32_t. A wrong flag would write with the wrong size.
struct Switch
{
    const char* text;
    void* value;
    bool isBool;
};

} // namespace

CQTConfigMgr::CQTConfigMgr() : CQTBaseConfigMgr(g_preferences) {}

CQTConfigMgr& CQTConfigMgr::instance()
{
    static CQTConfigMgr manager;
    return manager;
}

int CQTConfigMgr::initialize()
{
    // Start-up runs before other threads exist; the lock only matters when a
    // test initializes again while others read.
    QMutexLocker lock(&accessorMutex());
    return CQTBaseConfigMgr::initialize();
}

// Must equal the number of rows in the table handed to the base constructor.
int CQTConfigMgr::preferenceCount() const
{
    return kPreferenceCount;
}

// Switches must match a whole argument, in any case, and can only turn a value on. Takes no lock
// itself.
void CQTConfigMgr::parseCommandLine()
{
    const Switch switches[] = {
        {"-console", &pref::logConsole, false},     {"-logfile", &pref::logFile, false},
        {"-nodb", &pref::emulateDb, true},          {"-nodevice", &pref::emulateDevice, true},
        {"-readonly", &pref::deviceReadonly, true}, {"-dump", &pref::dumpDb, true},
    };
    const QStringList arguments = QCoreApplication::arguments();
    for (const QString& argument : arguments) {
        for (const Switch& s : switches) {
            if (argument.compare(QLatin1String(s.text), Qt::CaseInsensitive) != 0)
                continue;
            if (s.isBool)
                *static_cast<bool*>(s.value) = true;
            else
                *static_cast<std::int32_t*>(s.value) = 1;
        }
    }
    // Looks for "-mpn" anywhere in the argument, in lower case only, and takes the text between
    // the first and second '=': "-mpn=AB=C" gives "AB". An empty value changes nothing; the last
    // non-empty one wins.
    for (const QString& argument : arguments) {
        if (!argument.contains(QLatin1String("-mpn"), Qt::CaseSensitive))
            continue;
        const QString mpn = argument.section(QLatin1Char('='), 1, 1);
        if (!mpn.isEmpty())
            pref::debugMpn = mpn;
    }
}

int CQTConfigMgr::logConsole()
{
    QMutexLocker lock(&accessorMutex());
    return pref::logConsole;
}

int CQTConfigMgr::logFile()
{
    QMutexLocker lock(&accessorMutex());
    return pref::logFile;
}

int CQTConfigMgr::deviceCom()
{
    QMutexLocker lock(&accessorMutex());
    return pref::deviceCom;
}

void CQTConfigMgr::setDeviceCom(int com)
{
    QMutexLocker lock(&accessorMutex());
    // Assign first: storeValue() is given only the variable's address, not the new value.
    pref::deviceCom = com;
    instance().storeValue(&pref::deviceCom);
}

bool CQTConfigMgr::emulateDevice()
{
    QMutexLocker lock(&accessorMutex());
    return pref::emulateDevice;
}

QString CQTConfigMgr::openSavePath()
{
    QMutexLocker lock(&accessorMutex());
    return pref::openSavePath;
}

void CQTConfigMgr::setOpenSavePath(const QString& path)
{
    QMutexLocker lock(&accessorMutex());
    pref::openSavePath = path;
    instance().storeValue(&pref::openSavePath);
}

bool CQTConfigMgr::deviceReadonly()
{
    QMutexLocker lock(&accessorMutex());
    return pref::deviceReadonly;
}

bool CQTConfigMgr::emulateDb()
{
    QMutexLocker lock(&accessorMutex());
    return pref::emulateDb;
}

bool CQTConfigMgr::dumpDb()
{
    QMutexLocker lock(&accessorMutex());
    return pref::dumpDb;
}

// The string is copied while the lock is held, so the caller's copy is unaffected by later
// changes.
QString CQTConfigMgr::debugMpn()
{
    QMutexLocker lock(&accessorMutex());
    return pref::debugMpn;
}
