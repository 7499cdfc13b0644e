#pragma once

#include <QObject>

// Brings up the application frame: the configuration manager, then the log sink.
class mainMgr : public QObject
{
    Q_OBJECT

public:
    static mainMgr& instance();

    // 0 on success, else the configuration manager's error code.
    int init();

private:
    mainMgr() = default;
};
