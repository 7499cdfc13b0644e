#pragma once

#include "cqtbaseconfigmgr.h"

#include <QString>

#include <cstdint>

constexpr int kPreferenceCount = 35;

// The preference table of the tool, in row order.
extern PreferenceDesc g_preferences[kPreferenceCount];

// The variables behind the rows the tool reads; use the locked accessors of
// CQTConfigMgr rather than these.
namespace pref {
extern std::int32_t logConsole;
extern std::int32_t logFile;
extern std::int32_t deviceCom;
extern std::int32_t productFieldLength;
extern std::int32_t productFieldLengthRepeated;
extern bool emulateDevice;
extern bool deviceReadonly;
extern bool emulateDb;
extern bool dumpDb;
extern QString debugMpn;
extern QString openSavePath;
} // namespace pref
