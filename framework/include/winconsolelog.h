#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class ConsoleOutput;
class QFile;

// The log sink: every diagnostic line goes to the system's debug output (see
// debugoutput.h), and when wanted to a console and to an HTML log file in the
// temporary folder.
class WinConsoleLog
{
public:
    WinConsoleLog();
    virtual ~WinConsoleLog();
    WinConsoleLog(const WinConsoleLog&) = delete;
    WinConsoleLog& operator=(const WinConsoleLog&) = delete;

    // The process-wide sink that the diagnostic log writes to.
    static WinConsoleLog& sink();

    // directory ends with a separator. Runs once; later calls only rename the log.
    void open(const QString& directory, const QString& logName, bool consoleWanted, bool fileWanted);
    void write(int level, const char* line);
    void close();

    bool isOpen() const { return m_isOpen; }
    bool consoleActive() const { return m_consoleActive; }
    bool fileActive() const { return m_fileActive; }
    QString logName() const { return m_logName; }
    QString logFilePath() const { return m_logFilePath; }

    static QByteArray htmlHead();
    static QByteArray cellOpening(int level);
    static unsigned short consoleAttribute(int level);

private:
    bool createLogFile();

    QString m_logName;
    std::unique_ptr<QFile> m_file;
    bool m_isOpen = false;
    QString m_logFilePath;
    std::unique_ptr<ConsoleOutput> m_console;
    bool m_consoleActive = false;
    bool m_fileActive = false;
};
