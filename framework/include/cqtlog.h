#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include "cqtsingleton.h"
#include "cqtsupport.h"

// Log levels understood by the log sink.
namespace LogLevel {
constexpr int Info = 0;
constexpr int Warning = 1;
constexpr int Plain = 2;
constexpr int Error = 3;
constexpr int Severe = 4; // error backtraces and fatal errors
} // namespace LogLevel

// Error code that stands for the calling thread's last stored error.
constexpr int kLastErrorCode = -2;

// Front end of the diagnostic log: formats lines, hands them to the Qt message
// handler, the log sink and its own signals; also keeps the per-thread last
// error of the framework's error-code convention.
class CQTLog : public QObject, public CQTSupport, public CQTSingleton<CQTLog>
{
    Q_OBJECT
    friend class CQTSingleton<CQTLog>;

public:
    using CQTSingleton<CQTLog>::instance;

    void logInfo(const char* fileName, unsigned int lineNumber, const char* functionName, const char* format,
                 ...) Q_ATTRIBUTE_FORMAT_PRINTF(5, 6);
    void logWarning(const char* fileName, unsigned int lineNumber, const char* functionName,
                    const char* format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(5, 6);
    // Ends the process; dropped while a fatal or error-backtrace report runs.
    void logFatal(const char* fileName, unsigned int lineNumber, const char* functionName, const char* format,
                  ...) Q_ATTRIBUTE_FORMAT_PRINTF(5, 6);
    // Code kLastErrorCode reports the thread's last error; returns the code
    // reported, or 0 when there was nothing to report.
    int logErrorBacktrace(const char* fileName, unsigned int lineNumber, const char* functionName,
                          int errorCode);

    // Stores a non-zero result as the thread's last error; true when result is 0.
    static bool checkResult(int result);
    static int lastError();
    static void setLastError(int errorCode);

    bool forwardToQt() const { return m_forwardToQt; }
    void setForwardToQt(bool forward) { m_forwardToQt = forward; }

    QString lastFatalMessage() const { return m_fatalBuffer; }
    QString lastWarningMessage() const { return m_warningBuffer; }
    QString lastInfoMessage() const { return m_infoBuffer; }

signals:
    void debug(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
               QString message);
    void error(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
               QString message);
    void errorBacktrace(QDateTime timestamp, const char* fileName, unsigned int lineNumber,
                        const char* functionName);
    void warning(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
                 QString message);
    void info(QDateTime timestamp, const char* fileName, unsigned int lineNumber, const char* functionName,
              QString message);

private:
    CQTLog();

    bool m_ready = false;
    QString m_fatalBuffer;
    QString m_warningBuffer;
    QString m_infoBuffer;
    bool m_errorBusy = false; // shared by fatal and error backtrace
    bool m_warningBusy = false;
    bool m_infoBusy = false;
    bool m_forwardToQt = true;
    QString m_timeFormat = QStringLiteral("hh:mm:ss.zzz");
};

// Lets the signals' location texts travel through queued connections and spies.
Q_DECLARE_METATYPE(const char*)
