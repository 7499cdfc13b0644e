/*
 * Defines the preference variables and the table that describes them. Each row ties a variable's
 * address to a type word, a default written as text, a key and a storage kind, so generic code can
 * handle them without knowing their names. The type word must agree with the variable's
 * declaration, since rows for strings, integers and flags share one table. As statics, the numbers
 * start at 0 and the flags at false, whatever default their row gives.
 */
#include "mgr/preferences.h"

#include "xrl_version.h"

namespace pref {
// This and other variables that preferences.h does not declare are reached through their table
// rows.
QString appName;
QString appVersion;
QString appBuild;
// An integer although used as a flag: "-console" sets it to 1, and a test against 0 reads it. The
// same holds for logFile and "-logfile".
std::int32_t logConsole;
std::int32_t logFile;
// The default has the form QDateTime::toString() takes; it yields text such as 2020-03-07
// 09:05:02.041.
QString tstampFormat;
std::int32_t langIndex;
QString settingsPassword;
QString sqlDriver;
QString sqlAddress;
QString sqlDb;
QString sqlSavedString;
QString sqlUser;
QString sqlPassword;
QString regSite;
QString regUsername;
QString regUserid;
// CQTConfigMgr::setDeviceCom() changes this and passes its address to storeValue(), so the table
// row must keep pointing at this very variable.
std::int32_t deviceCom;
// Shares its key with productFieldLengthRepeated, and a stored value is loaded into that one. The
// defaults differ too, 11 here and 0 there, so the two are not interchangeable.
std::int32_t productFieldLength;
std::int32_t serialFieldLength;
std::int32_t productFieldLengthRepeated;
// Changing one of these four flags to an integer means changing its row's type word and its isBool
// entry in CQTConfigMgr::parseCommandLine() as well.
bool emulateDevice;
bool deviceReadonly;
bool emulateDb;
bool dumpDb;
// Filled from "-mpn=value" on the command line.
QString debugMpn;
// The eight port settings are integers with defaults written as text, so a new default goes into
// the row, not into an initializer here.
std::int32_t comBaudrate;
std::int32_t comBytesize;
std::int32_t comParity;
std::int32_t comStopbits;
std::int32_t comDtrControl;
std::int32_t comRtsControl;
std::int32_t comDsrFlow;
std::int32_t comCtsFlow;
QString openSavePath;
} // namespace pref

// Row 21 repeats the key of row 19 on purpose: loading reaches row 21 only.
PreferenceDesc g_preferences[kPreferenceCount] = {
    {&pref::appName, "QString", "XRL Configuration Tool", QStringLiteral("general.app.name"), StorageNone},
    {&pref::appVersion, "QString", XRL_VERSION, QStringLiteral("general.app.version"), StorageNone},
    {&pref::appBuild, "QString", "201710100908", QStringLiteral("general.app.build"), StorageNone},
    {&pref::logConsole, "int", "0", QStringLiteral("general.app.logconsole"), StorageNone},
    {&pref::logFile, "int", "0", QStringLiteral("general.app.logfile"), StorageNone},
    {&pref::tstampFormat, "QString", "yyyy-MM-dd hh:mm:ss.zzz", QStringLiteral("general.app.tstamp_format"),
     StorageNone},
    {&pref::langIndex, "int", "0", QStringLiteral("general.app.lang_index"), StoragePlain},
    {&pref::settingsPassword, "QString", "", QStringLiteral("general.settings_password"), StorageNone},
    {&pref::sqlDriver, "QString", "SQL Server Native Client 10.0", QStringLiteral("general.sql_driver"),
     StoragePlain},
    {&pref::sqlAddress, "QString", "localhost", QStringLiteral("general.sql_address"), StoragePlain},
    {&pref::sqlDb, "QString", "XRLPolicies", QStringLiteral("general.sql_db"), StoragePlain},
    {&pref::sqlSavedString, "QString", "", QStringLiteral("general.sql_saved_string"), StoragePlain},
    {&pref::sqlUser, "QString", "xrltool", QStringLiteral("general.sql_user"), StoragePlain},
    {&pref::sqlPassword, "QString", "", QStringLiteral("general.sql_password"), StoragePlain},
    {&pref::regSite, "QString", "", QStringLiteral("general.reg_site"), StoragePlain},
    {&pref::regUsername, "QString", "", QStringLiteral("general.reg_username"), StoragePlain},
    {&pref::regUserid, "QString", "", QStringLiteral("general.reg_userid"), StoragePlain},
    {&pref::deviceCom, "int", "5", QStringLiteral("general.device_com"), StoragePlain},
    {&pref::productFieldLength, "int", "11", QStringLiteral("general.product_field_length"), StoragePlain},
    {&pref::serialFieldLength, "int", "8", QStringLiteral("general.serial_field_length"), StoragePlain},
    {&pref::productFieldLengthRepeated, "int", "0", QStringLiteral("general.product_field_length"),
     StoragePlain},
    {&pref::emulateDevice, "bool", "0", QStringLiteral("general.emulate_device"), StorageNone},
    {&pref::deviceReadonly, "bool", "0", QStringLiteral("general.device_readonly"), StorageNone},
    {&pref::emulateDb, "bool", "0", QStringLiteral("general.emulate_db"), StorageNone},
    {&pref::dumpDb, "bool", "0", QStringLiteral("general.dump_db"), StorageNone},
    {&pref::debugMpn, "QString", "", QStringLiteral("general.debug_mpn"), StorageNone},
    {&pref::comBaudrate, "int", "9600", QStringLiteral("general.comparam_baudrate"), StoragePlain},
    {&pref::comBytesize, "int", "8", QStringLiteral("general.comparam_bytesize"), StoragePlain},
    {&pref::comParity, "int", "0", QStringLiteral("general.comparam_parity"), StoragePlain},
    {&pref::comStopbits, "int", "0", QStringLiteral("general.comparam_stopbits"), StoragePlain},
    {&pref::comDtrControl, "int", "1", QStringLiteral("general.comparam_dtrcontrol"), StoragePlain},
    {&pref::comRtsControl, "int", "1", QStringLiteral("general.comparam_rtscontrol"), StoragePlain},
    {&pref::comDsrFlow, "int", "0", QStringLiteral("general.comparam_dsrflow"), StoragePlain},
    {&pref::comCtsFlow, "int", "0", QStringLiteral("general.comparam_ctsflow"), StoragePlain},
    {&pref::openSavePath, "QString", "", QStringLiteral("general.open_save_path"), StoragePlain},
};
