/*
 * Formats printf-style log calls and passes each line to Qt's message output, then to the log sink
 * if it is open, then to the signals. A busy flag drops a call that arrives while the same kind is
 * still being handled, such as one made by a directly connected slot, which would otherwise
 * recurse. Fatal errors and backtraces share one flag. Error codes are remembered separately, so a
 * failed check can be reported later.
 */
#include "cqtlog.h"

#include "winconsolelog.h"

#include <QMessageLogger>

#include <cstdarg>
#include <cstdlib>

namespace {

// One code per thread: a failure recorded in one thread is not seen by another.
thread_local int t_lastError = 0;

const char kInfoTag[] = "[I]";
const char kWarningTag[] = "[W]";
const char kErrorTag[] = "[E]";
const char kFatalTag[] = "[FATAL]";

// Resets a busy flag however the log call is left.
class BusyGuard
{
public:
    // Test the flag before making a guard; an inner guard would clear the flag while the outer
    // call still needs it.
    explicit BusyGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = false; }

private:
    bool& m_flag;
};

} // namespace

CQTLog::CQTLog()
{
    // Lets queued connections carry the file and function names. Only the pointers are copied, so
    // the strings must live until delivery.
    qRegisterMetaType<const char*>("const char*");
    m_ready = true;
}

void CQTLog::logInfo(const char* fileName, unsigned int lineNumber, const char* functionName,
                     const char* format, ...)
{
    if (m_infoBusy)
        return;
    BusyGuard busy(m_infoBusy);
    const QDateTime now = QDateTime::currentDateTime();
    va_list args;
    va_start(args, format);
    m_infoBuffer = QString::vasprintf(format, args);
    va_end(args);

    const QByteArray line = QByteArray(kInfoTag) + ": " + m_infoBuffer.toLocal8Bit();
    // The line goes in as an argument of "%s", so percent signs in it are not read as a format
    // again.
    if (m_forwardToQt)
        QMessageLogger(fileName, int(lineNumber), functionName).debug("%s", line.constData());
    WinConsoleLog& sink = WinConsoleLog::sink();
    if (sink.isOpen())
        sink.write(LogLevel::Info, line.constData());
    // The signal carries the bare message, without the tag.
    if (m_ready)
        emit info(now, fileName, lineNumber, functionName, m_infoBuffer);
}

void CQTLog::logWarning(const char* fileName, unsigned int lineNumber, const char* functionName,
                        const char* format, ...)
{
    if (m_warningBusy)
        return;
    BusyGuard busy(m_warningBusy);
    const QDateTime now = QDateTime::currentDateTime();
    va_list args;
    va_start(args, format);
    m_warningBuffer = QString::vasprintf(format, args);
    va_end(args);

    const QByteArray line = QByteArray(kWarningTag) + ": " + m_warningBuffer.toLocal8Bit();
    if (m_forwardToQt)
        QMessageLogger(fileName, int(lineNumber), functionName).warning("%s", line.constData());
    WinConsoleLog& sink = WinConsoleLog::sink();
    if (sink.isOpen())
        sink.write(LogLevel::Warning, line.constData());
    if (m_ready)
        emit warning(now, fileName, lineNumber, functionName, m_warningBuffer);
}

void CQTLog::logFatal(const char* fileName, unsigned int lineNumber, const char* functionName,
                      const char* format, ...)
{
    if (m_errorBusy)
        return;
    m_errorBusy = true;
    const QDateTime now = QDateTime::currentDateTime();
    va_list args;
    va_start(args, format);
    m_fatalBuffer = QString::vasprintf(format, args);
    va_end(args);

    const QByteArray line = QByteArray(kFatalTag) + ": " + m_fatalBuffer.toLocal8Bit() + " [" +
                            now.toString(m_timeFormat).toLatin1() + "] [file: '" + fileName +
                            "', line: " + QByteArray::number(lineNumber) + "]";
    // Qt's fatal ends the process itself, so the steps below run only with forwarding off.
    if (m_forwardToQt)
        QMessageLogger(fileName, int(lineNumber), functionName).fatal("%s", line.constData());

    WinConsoleLog& sink = WinConsoleLog::sink();
    if (sink.isOpen())
        sink.write(LogLevel::Severe, line.constData());
    if (m_ready)
        emit error(now, fileName, lineNumber, functionName, m_fatalBuffer);
    // Cleared by hand because exit does not unwind this stack frame, so a guard would never
    // release the flag for errors logged by static destructors.
    m_errorBusy = false;
    // exit() runs the static destructors, so the sink still closes its file.
    std::exit(-1);
}

// Hands the code back so a caller can log and return it in one step. After checkResult(-5),
// passing kLastErrorCode logs a line and returns -5; a code of 0 logs nothing.
int CQTLog::logErrorBacktrace(const char* fileName, unsigned int lineNumber, const char* functionName,
                              int errorCode)
{
    if (errorCode == kLastErrorCode)
        errorCode = t_lastError;
    if (errorCode == 0)
        return 0;
    if (m_errorBusy)
        return errorCode;
    BusyGuard busy(m_errorBusy);
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = QByteArray(kErrorTag) + ": ERROR BACKTRACE [" +
                            now.toString(m_timeFormat).toLatin1() + "] [file: '" + fileName +
                            "', line: " + QByteArray::number(lineNumber) + "]";
    QMessageLogger(fileName, int(lineNumber), functionName).critical("%s", line.constData());
    WinConsoleLog& sink = WinConsoleLog::sink();
    if (sink.isOpen())
        sink.write(LogLevel::Severe, line.constData());
    if (m_ready)
        emit errorBacktrace(now, fileName, lineNumber, functionName);
    return errorCode;
}

// Success does not clear the stored code: after results -5 and 0, lastError still gives -5.
bool CQTLog::checkResult(int result)
{
    if (result != 0)
        t_lastError = result;
    return result == 0;
}

int CQTLog::lastError()
{
    return t_lastError;
}

void CQTLog::setLastError(int errorCode)
{
    t_lastError = errorCode;
}
