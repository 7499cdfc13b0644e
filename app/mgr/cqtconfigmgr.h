#pragma once

#include <QString>

// Process-wide configuration manager: the preference table, debug.ini and
// command-line overrides, and the stored preferences.
// The locked accessors below are what the rest of the tool calls; they are
// safe from any thread.
class CQTConfigMgr
{
public:
    static CQTConfigMgr& instance();

    static int logConsole();
    static int logFile();
    static int deviceCom();
    static void setDeviceCom(int com);
    static bool emulateDevice();
    static QString openSavePath();
    static void setOpenSavePath(const QString& path);
};
