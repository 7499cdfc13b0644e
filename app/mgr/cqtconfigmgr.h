#pragma once

#include "cqtbaseconfigmgr.h"

#include <QString>

// Process-wide configuration manager: the preference table, debug.ini and
// command-line overrides, and the stored preferences.
// The locked accessors below are what the rest of the tool calls; they are
// safe from any thread.
class CQTConfigMgr : public CQTBaseConfigMgr
{
    Q_OBJECT

public:
    static CQTConfigMgr& instance();

    int initialize() override;
    void parseCommandLine() override;
    int preferenceCount() const override;

    static int logConsole();
    static int logFile();
    static int deviceCom();
    static void setDeviceCom(int com);
    static bool emulateDevice();
    static QString openSavePath();
    static void setOpenSavePath(const QString& path);

    // Values only the manager itself uses, exposed for diagnostics.
    static bool deviceReadonly();
    static bool emulateDb();
    static bool dumpDb();
    static QString debugMpn();

private:
    CQTConfigMgr();
};
