/*
 * Passes log lines to the debug output and, when asked, also to a coloured console and an HTML
 * table file. open() sets up these outputs, write() serves those that are active, and close()
 * completes the HTML, gives the console a moment to be read and releases everything; the
 * destructor calls close() too. m_isOpen guards them all: before open(), write() and close() do
 * nothing, and a second open() only changes the log name. A console or file that cannot be had is
 * left out, and the rest still works.
 */
#include "winconsolelog.h"

#include "consoleoutput.h"
#include "cqtlog.h"
#include "debugoutput.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <thread>
#include <unistd.h> // close() of a descriptor QFile did not take

namespace {

const char kDebugIdent[] = "XRLConfigTool";
// One table row is kRowStart, a cell opening, the text and kRowEnd. The cell opening leaves its td
// and span open for kRowEnd to close.
const char kRowStart[] = "\t<tr>";
const char kRowEnd[] = "</span></td></tr>\r\n";
const char kHtmlEnd[] = "</table></body></html>";
const char kCellPlain[] = "<td><span style=\"color:black;\">";
const char kCellWarning[] = "<td><span style=\"background-color:yellow; color:black;\">";
const char kCellError[] = "<td><span style=\"background-color:red; color:black\">";
// The console stays readable for a moment before it goes away.
constexpr int kConsoleReleaseDelayMs = 1000;

} // namespace

WinConsoleLog::WinConsoleLog() = default;

WinConsoleLog::~WinConsoleLog()
{
    close();
}

WinConsoleLog& WinConsoleLog::sink()
{
    // Built on the first call and destroyed when the process exits normally, at which point the
    // destructor ends the HTML file.
    static WinConsoleLog processSink;
    return processSink;
}

QByteArray WinConsoleLog::htmlHead()
{
    // The table is left open on purpose: write() adds rows to it, and close() ends it with
    // kHtmlEnd.
    return QByteArrayLiteral(
        "<html>\r\n"
        "<head>\r\n"
        "<style type=\"text/css\">\r\n"
        "html body { font-family: Arial, Verdana, Helvetica, sans-serif; font-size: 14px; "
        "text-align:left; padding:0px; margin:0px;}\r\n"
        ".info { color: #000000; font-family: Verdana, Arial, Helvetica, sans-serif; "
        "font-size: 14px; }\r\n"
        ".warning { color: #ea792f; font-family: Verdana, Arial, Helvetica, sans-serif; "
        "font-size: 14px; }\r\n"
        ".error { color: #FF0000; font-weight: bold; font-family: Verdana, Arial, Helvetica, "
        "sans-serif; font-size: 14px; }\r\n"
        "</style>\r\n"
        "</head>\r\n"
        "<body>\r\n"
        "<table width=\"100%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n");
}

QByteArray WinConsoleLog::cellOpening(int level)
{
    switch (level) {
    case LogLevel::Warning:
        return kCellWarning;
    case LogLevel::Error:
    // Severe looks like Error in the file; only the console tells the two apart.
    case LogLevel::Severe:
        return kCellError;
    default:
        return kCellPlain;
    }
}

unsigned short WinConsoleLog::consoleAttribute(int level)
{
    switch (level) {
    case LogLevel::Warning:
        return ConsoleColour::BrightYellow;
    case LogLevel::Error:
        return ConsoleColour::BrightRed;
    case LogLevel::Severe:
        return ConsoleColour::BrightWhiteOnBrightRed;
    default:
        return ConsoleColour::BrightWhite;
    }
}

void WinConsoleLog::open(const QString& directory, const QString& logName, bool consoleWanted,
                         bool fileWanted)
{
    m_logName = logName;
    if (m_isOpen)
        return;

    // The time text brings its own underscore, so "app" opened on 4 March 2026 at 15:06:07 gives
    // "app__260304_150607_log.html".
    m_logFilePath =
        QStringLiteral("%1/%2_%3_log.html")
            .arg(directory, logName, QDateTime::currentDateTime().toString(QStringLiteral("_yyMMdd_hhmmss")));
    debugoutput::open(kDebugIdent);

    if (consoleWanted) {
        m_console = std::make_unique<ConsoleOutput>();
        bool existedBefore = false;
        const QByteArray title =
            QStringLiteral("%1 debug Log").arg(QCoreApplication::applicationName()).toLocal8Bit();
        m_consoleActive = m_console->create(title.constData(), false, existedBefore);
        if (m_consoleActive) {
            m_console->setColour(ConsoleColour::White);
            // Qt's own messages already reach this terminal (a new window gets
            // the process's standard streams).
            CQTLog::instance()->setForwardToQt(false);
            // Closing the console's window ends the program, as closing a
            // console ends a console program: cleanly, through the event loop.
            m_console->setClosedHandler([]() { QCoreApplication::exit(0); });
        } else {
            m_console.reset();
        }
    }

    if (fileWanted) {
        m_fileActive = createLogFile();
        if (m_fileActive) {
            m_file->write(htmlHead());
            m_file->flush();
        }
    }
    m_isOpen = true;
}

bool WinConsoleLog::createLogFile()
{
    // The temporary folder may be shared with other users: never follow a
    // link planted at the name, and keep the file private.
    QString reason;
    const int fd = files::openOwnFile(m_logFilePath, files::Open::Replace, reason);
    if (fd < 0)
        return false;
    m_file = std::make_unique<QFile>();
    // With AutoCloseHandle a successful open hands the descriptor to QFile, which closes it later.
    // After a failure it still belongs to this method, and the leading :: picks the system call
    // over the member close().
    if (!m_file->open(fd, QIODevice::WriteOnly | QIODevice::Text, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        m_file.reset();
        return false;
    }
    return true;
}

void WinConsoleLog::write(int level, const char* line)
{
    if (!m_isOpen || !line)
        return;
    debugoutput::write(line);
    // The console and the file get Latin-1, so characters outside it are lost there; the debug
    // output above has the line as it came.
    const QByteArray latin1 = QString::fromLocal8Bit(line).toLatin1();
    if (m_consoleActive && m_console) {
        m_console->setColour(consoleAttribute(level));
        m_console->writeText(latin1.constData());
        m_console->writeText("\n");
    }
    if (m_fileActive && m_file) {
        m_file->write(kRowStart);
        m_file->write(cellOpening(level));
        m_file->write(latin1);
        m_file->write(kRowEnd);
        // Flushed after every row, so the rows written so far are in the file even if the program
        // dies before close().
        m_file->flush();
    }
}

void WinConsoleLog::close()
{
    if (!m_isOpen)
        return;
    if (m_file && m_fileActive) {
        m_file->write(kHtmlEnd);
        m_file->close();
        m_file.reset();
    }
    m_fileActive = false;
    if (m_consoleActive && m_console) {
        // The pause is for someone reading the window; once that is closed there is nothing to
        // wait for.
        if (!m_console->isClosed())
            std::this_thread::sleep_for(std::chrono::milliseconds(kConsoleReleaseDelayMs));
        m_console->release();
        m_console.reset();
    }
    m_consoleActive = false;
    debugoutput::close();
    m_isOpen = false;
}
