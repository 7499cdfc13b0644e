// Diagnostic log front end, singleton guard and log sink.
#include "consoleoutput.h"
#include "cqtlog.h"
#include "cqtsingleton.h"
#include "winconsolelog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The test program starts itself again with this variable set; main() then runs the named child
// mode instead of the tests. Parents set it only in the child's environment copy, so their own
// process keeps running as the test run.
const char kChildModeVar[] = "XRL_TEST_CHILD";

// Shared by all captures because a Qt message handler is a plain function with no object to carry
// state. Nothing locks it, so only one thread at a time may log while a capture is active.
QStringList g_messages;

void captureMessage(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    // Indexed by the QtMsgType value, whose order is debug 0, warning 1, critical 2, fatal 3, info
    // 4. Info comes last, so the names must not be sorted by severity.
    static const char* const names[] = {"debug", "warning", "critical", "fatal", "info"};
    g_messages.append(QStringLiteral("%1 %2").arg(QLatin1String(names[type]), text));
}

// Collects Qt messages for the lifetime of the object.
class MessageCapture
{
public:
    MessageCapture()
    {
        // Emptied before the handler goes in, so a test sees only its own messages. Captures must
        // not overlap: a second one would wipe what the first had collected.
        g_messages.clear();
        m_previous = qInstallMessageHandler(captureMessage);
    }
    // The previous handler comes back even when a failed QCOMPARE returns early from the test. The
    // collected list stays until the next capture clears it.
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    QStringList messages() const { return g_messages; }

private:
    QtMessageHandler m_previous;
};

QByteArray readAll(const QString& path)
{
    // A file that cannot be opened reads as empty, so a check that something is absent also passes
    // for a missing file. Such checks need a positive check beside them.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList htmlLogsIn(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*_log.html")}, QDir::Files, QDir::Name);
}

QString expectedLogName(const QString& logName, const QDateTime& when)
{
    // The time format starts with an underscore of its own, which doubles the one between name and
    // time. For "run" at 12:00:05 the name begins with "run__" and ends with "_120005_log.html".
    return QStringLiteral("%1_%2_log.html").arg(logName, when.toString(QStringLiteral("_yyMMdd_hhmmss")));
}

} // namespace

namespace fixtures {

// Asks for itself while being constructed.
class SelfReferencing : public CQTSingleton<SelfReferencing>
{
    friend class CQTSingleton<SelfReferencing>;
    // The inner instance() call arrives while the outer one is still building the object, which is
    // the recursion the singleton has to detect. The child mode "recursion" triggers it.
    SelfReferencing() { CQTSingleton<SelfReferencing>::instance(); }
};

// Reports through its construction error that it cannot work.
class FailingSingleton : public CQTSupport, public CQTSingleton<FailingSingleton>
{
    friend class CQTSingleton<FailingSingleton>;
    // Any non-zero code would serve here; a usable singleton such as the log reports 0, as
    // instanceIsOneObject checks.
    FailingSingleton() { setConstructionError(5); }
};

} // namespace fixtures

// Child modes run in a process of their own because they end it.
static int runChild(const QByteArray& mode)
{
    if (mode == "fatal") {
        WinConsoleLog::sink().open(qEnvironmentVariable("XRL_TEST_LOGDIR") + "/", QStringLiteral("child"),
                                   false, true);
        // Only the presence of the variable counts, not its value. The parent therefore leaves it
        // out for the row that must not forward.
        CQTLog::instance()->setForwardToQt(qEnvironmentVariableIsSet("XRL_TEST_FORWARD"));
        CQTLog::instance()->logFatal("child.cpp", 12, "run", "gave up after %d tries", 3);
        return 0; // not reached
    }
    if (mode == "console") {
        // Set before open() because the console title is built from it; the parent expects "XRL
        // Configuration Tool debug Log" in the title sequence.
        QCoreApplication::setApplicationName(QStringLiteral("XRL Configuration Tool"));
        WinConsoleLog::sink().open(QDir::tempPath() + "/", QStringLiteral("child"), true, false);
        CQTLog::instance()->logWarning("child.cpp", 3, "", "on the terminal");
        // The result goes to standard output because standard error is the terminal under test,
        // whose content the parent compares byte for byte.
        std::printf("console %d forward %d\n", int(WinConsoleLog::sink().consoleActive()),
                    int(CQTLog::instance()->forwardToQt()));
        return 0;
    }
    if (mode == "recursion") {
        fixtures::SelfReferencing::instance();
        // Getting this far means the guard did not stop the process. The parent then fails, since
        // it wants a crash or a non-zero exit code.
        return 0;
    }
    if (mode == "cannot-create") {
        fixtures::FailingSingleton::instance();
        return 0;
    }
    // Reached for an unknown mode name. The singleton test would accept this exit code by itself,
    // but it also looks for the fatal message, so a mistyped mode still fails.
    return 2;
}

// QTest runs the slots in the order declared here, and a slot ending in _data supplies the rows
// for the slot of the same name. The log object, the main thread's last error and
// WinConsoleLog::sink() outlive a single test, so tests that change them put them back or close
// them.
class tst_Log : public QObject
{
    Q_OBJECT

private slots:
    void instanceIsOneObject();
    void infoAndWarningLines_data();
    void infoAndWarningLines();
    void nestedCallOfSameKindIsDropped();
    void backtraceOfUnsetLastErrorLogsNothing();
    void backtraceReportsLastError();
    void checkResultKeepsErrorOnSuccess();
    void lastErrorIsPerThread();
    void fatalEndsProcess_data();
    void fatalEndsProcess();
    void singletonFatalErrors_data();
    void singletonFatalErrors();

    void htmlFileHead();
    void htmlRowPerLevel_data();
    void htmlRowPerLevel();
    void htmlKeepsMarkupAndLatin1();
    void htmlClosedAtClose();
    void openRunsOnce();
    void twoOpensOneSecondApartGiveTwoFiles();
    void symlinkAtLogNameIsNotFollowed();
    void existingFileIsTruncatedAndPrivate();
    void frontEndWritesToOpenSink();
    void consoleSequences_data();
    void consoleSequences();
    void consoleInNewTerminalWindow();
    void consoleFailsWithoutTerminal();
    void consoleOnExistingTerminal();
};

void tst_Log::instanceIsOneObject()
{
    CQTLog* log = CQTLog::instance();
    QVERIFY(log);
    QCOMPARE(CQTLog::instance(), log);
    QVERIFY(CQTAbstractSingleton::registeredSingletons().contains(log));
    QCOMPARE(log->constructionError(), 0);
}

void tst_Log::infoAndWarningLines_data()
{
    QTest::addColumn<bool>("warning");
    QTest::addColumn<QString>("expectedMessage");
    // The first word is the Qt message type added by captureMessage, and the rest is the line as
    // the log passed it to Qt. The format "copied %d of %s" with 3 and "4" gives "copied 3 of 4".
    QTest::newRow("info-debug-message") << false << QStringLiteral("debug [I]: copied 3 of 4");
    QTest::newRow("warning-warning-message") << true << QStringLiteral("warning [W]: copied 3 of 4");
}

void tst_Log::infoAndWarningLines()
{
    QFETCH(bool, warning);
    QFETCH(QString, expectedMessage);
    CQTLog* log = CQTLog::instance();
    QSignalSpy infoSpy(log, &CQTLog::info);
    QSignalSpy warningSpy(log, &CQTLog::warning);
    {
        MessageCapture capture;
        if (warning)
            log->logWarning("file.cpp", 42, "fn", "copied %d of %s", 3, "4");
        else
            log->logInfo("file.cpp", 42, "fn", "copied %d of %s", 3, "4");
        QCOMPARE(capture.messages(), QStringList{expectedMessage});
    }
    QSignalSpy& spy = warning ? warningSpy : infoSpy;
    QCOMPARE(spy.count(), 1);
    QCOMPARE(QString::fromLatin1(spy.at(0).at(1).value<const char*>()), QStringLiteral("file.cpp"));
    QCOMPARE(spy.at(0).at(2).toUInt(), 42u);
    // Signal arguments 1, 2 and 4 are file, line and text. The text comes without the "[I]: " or
    // "[W]: " prefix that the Qt message carries.
    QCOMPARE(spy.at(0).at(4).toString(), QStringLiteral("copied 3 of 4"));
    QCOMPARE((warning ? infoSpy : warningSpy).count(), 0);
    QCOMPARE(warning ? log->lastWarningMessage() : log->lastInfoMessage(), QStringLiteral("copied 3 of 4"));
}

void tst_Log::nestedCallOfSameKindIsDropped()
{
    CQTLog* log = CQTLog::instance();
    MessageCapture capture;
    // A slot that logs again: the inner info is dropped, a warning still goes through.
    auto connection = connect(log, &CQTLog::info, this, [log] {
        log->logInfo("inner.cpp", 1, "", "inner info");
        log->logWarning("inner.cpp", 2, "", "inner warning");
    });
    log->logInfo("outer.cpp", 1, "", "outer info");
    disconnect(connection);
    // The order matters too: the outer line reaches Qt before the signal is emitted, so it
    // precedes the warning logged by the slot.
    QCOMPARE(capture.messages(), (QStringList{"debug [I]: outer info", "warning [W]: inner warning"}));
    // Shows that the block on nested calls ends with the outer call and does not silence later
    // infos.
    log->logInfo("after.cpp", 1, "", "after");
    QCOMPARE(capture.messages().last(), QStringLiteral("debug [I]: after"));
}

void tst_Log::backtraceOfUnsetLastErrorLogsNothing()
{
    // The starting values -99 and -1 cannot be mistaken for the expected 0, so the checks pass
    // only if the thread really ran and stored its results.
    int result = -99;
    QStringList messages;
    int signalCount = -1;
    // The last error is kept per thread, so a new thread is the sure way to find it unset,
    // whatever earlier tests did in the main thread.
    QThread* thread = QThread::create([&] {
        MessageCapture capture;
        QSignalSpy spy(CQTLog::instance(), &CQTLog::errorBacktrace);
        result = CQTLog::instance()->logErrorBacktrace("x.cpp", 7, "", kLastErrorCode);
        messages = capture.messages();
        signalCount = spy.count();
    });
    thread->start();
    // The lambda writes to this function's locals by reference; waiting for the thread makes its
    // results visible here before they are compared.
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(result, 0);
    QCOMPARE(messages, QStringList());
    QCOMPARE(signalCount, 0);
}

void tst_Log::backtraceReportsLastError()
{
    CQTLog* log = CQTLog::instance();
    QSignalSpy spy(log, &CQTLog::errorBacktrace);
    QVERIFY(!CQTLog::checkResult(-7));
    MessageCapture capture;
    // kLastErrorCode is a request to use the thread's stored error instead of a code of its own.
    // checkResult stored -7 just before, so -7 is returned.
    QCOMPARE(log->logErrorBacktrace("mgr\\cqtmainmgr", 26, "", kLastErrorCode), -7);
    QCOMPARE(capture.messages().size(), 1);
    // The time differs on each run, so only its digit pattern is checked. In the raw string a
    // doubled backslash matches one real backslash, the one in the file name passed above.
    const QRegularExpression line(QStringLiteral(
        R"(^critical \[E\]: ERROR BACKTRACE \[\d\d:\d\d:\d\d\.\d\d\d\] \[file: 'mgr\\cqtmainmgr', line: 26\]$)"));
    QVERIFY2(line.match(capture.messages().first()).hasMatch(), qPrintable(capture.messages().first()));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(log->logErrorBacktrace("a.cpp", 1, "", 0), 0);
    // Zero logs nothing, while a positive code counts as an error just like a negative one. The
    // total of two messages below is made up of -7 and 13.
    QCOMPARE(log->logErrorBacktrace("a.cpp", 1, "", 13), 13);
    QCOMPARE(capture.messages().size(), 2);
    // Clears the main thread's stored error so that later tests do not inherit it.
    CQTLog::setLastError(0);
}

void tst_Log::checkResultKeepsErrorOnSuccess()
{
    QVERIFY(!CQTLog::checkResult(-4));
    // A success leaves the stored error alone: after -4 and then 0, lastError() is still -4. Only
    // setLastError(0) clears it.
    QVERIFY(CQTLog::checkResult(0));
    QCOMPARE(CQTLog::lastError(), -4);
    CQTLog::setLastError(0);
}

void tst_Log::lastErrorIsPerThread()
{
    // The main thread stores -11 first, so that the worker's starting value of 0 and the unchanged
    // -11 at the end prove separation in both directions.
    QVERIFY(!CQTLog::checkResult(-11));
    int workerBefore = -1;
    int workerAfter = -1;
    int workerBacktrace = -1;
    QThread* thread = QThread::create([&] {
        workerBefore = CQTLog::lastError();
        CQTLog::checkResult(-22);
        workerAfter = CQTLog::lastError();
        MessageCapture capture;
        workerBacktrace = CQTLog::instance()->logErrorBacktrace("w.cpp", 1, "", kLastErrorCode);
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    QCOMPARE(workerBefore, 0);
    QCOMPARE(workerAfter, -22);
    QCOMPARE(workerBacktrace, -22);
    QCOMPARE(CQTLog::lastError(), -11);
    CQTLog::setLastError(0);
}

void tst_Log::fatalEndsProcess_data()
{
    QTest::addColumn<bool>("forwardToQt");
    QTest::newRow("own-console-exit-minus-one") << false;
    QTest::newRow("qt-fatal-message-aborts") << true;
}

void tst_Log::fatalEndsProcess()
{
    QFETCH(bool, forwardToQt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildModeVar, QStringLiteral("fatal"));
    env.insert(QStringLiteral("XRL_TEST_LOGDIR"), dir.path());
    if (forwardToQt)
        env.insert(QStringLiteral("XRL_TEST_FORWARD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    const QStringList logs = htmlLogsIn(dir.path());
    QCOMPARE(logs.size(), 1);
    const QByteArray html = readAll(dir.filePath(logs.first()));
    // The row has the message first, then the time, then file and line, all inside one red cell.
    // The \t, \r and \n are read by the regular expression, since the raw string passes them on
    // unchanged.
    const QRegularExpression row(QStringLiteral(
        R"(\t<tr><td><span style="background-color:red; color:black">\[FATAL\]: gave up after 3 tries \[\d\d:\d\d:\d\d\.\d\d\d\] \[file: 'child\.cpp', line: 12\]</span></td></tr>\r\n)"));
    const QByteArray err = child.readAllStandardError();
    if (forwardToQt) {
        // A Qt fatal message aborts the process, so static destructors do not run and the closing
        // HTML tags are never written. The other branch leaves through exit(), which does run
        // them.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(err.contains("[FATAL]: gave up after 3 tries"), err.constData());
        QVERIFY(!html.endsWith("</table></body></html>"));
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // Only the low eight bits of an exit status reach the parent, so -1 arrives as 255.
        QCOMPARE(child.exitCode(), 255); // exit(-1)
        QVERIFY2(row.match(QString::fromLatin1(html)).hasMatch(), html.constData());
        // Static destruction closed the sink.
        QVERIFY(html.endsWith("</table></body></html>"));
    }
}

void tst_Log::singletonFatalErrors_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("message");
    QTest::newRow("recursion") << "recursion"
                               << "Unpermitted recursion.";
    QTest::newRow("construction-error") << "cannot-create"
                                        << "Cannot create 'fixtures::FailingSingleton' object.";
}

void tst_Log::singletonFatalErrors()
{
    QFETCH(QString, mode);
    QFETCH(QString, message);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildModeVar, mode);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    // Either way of dying is accepted, abort or error exit; the text on standard error decides
    // whether it was the right failure.
    QVERIFY(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0);
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("[FATAL]: ") + message), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("[file: '.\\include\\cqtsingleton'")), qPrintable(err));
}

void tst_Log::htmlFileHead()
{
    QTemporaryDir dir;
    WinConsoleLog sink;
    // The last two arguments switch the console and the HTML file on or off. The directory is
    // passed with a trailing separator throughout these tests.
    sink.open(dir.path() + "/", QStringLiteral("XRL Configuration Tool"), false, true);
    QVERIFY(sink.fileActive());
    QVERIFY(!sink.consoleActive());
    const QByteArray html = readAll(sink.logFilePath());
    QVERIFY(html.startsWith("<html>\r\n<head>\r\n<style"));
    QVERIFY(html.contains("html body { font-family: Arial, Verdana, Helvetica, sans-serif; "
                          "font-size: 14px; text-align:left; padding:0px; margin:0px;}"));
    for (const char* colour : {"color: #000000;", "color: #ea792f;", "color: #FF0000;"})
        QVERIFY2(html.contains(colour), colour);
    QVERIFY(html.contains("font-weight: bold;"));
    QVERIFY(html.endsWith("</head>\r\n<body>\r\n<table width=\"100%\" border=\"0\" "
                          "cellspacing=\"0\" cellpadding=\"0\">\r\n"));
    // "%1\%2_%3" with a directory ending in a separator doubles it.
    QVERIFY(sink.logFilePath().startsWith(dir.path() + "//XRL Configuration Tool__"));
    // The time of opening is not known exactly, so only the length is compared: 22 characters of
    // name, 2 underscores, 13 for date and time and 9 for "_log.html" make 46.
    QCOMPARE(QFileInfo(sink.logFilePath()).fileName().size(),
             QStringLiteral("XRL Configuration Tool__yyMMdd_hhmmss_log.html").size());
}

void tst_Log::htmlRowPerLevel_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("cell");
    const QByteArray plain = "<td><span style=\"color:black;\">";
    // This style has no semicolon after its last colour, unlike the plain and yellow ones. Rows
    // are compared byte for byte, so the difference has to stay.
    const QByteArray red = "<td><span style=\"background-color:red; color:black\">";
    QTest::newRow("info") << 0 << plain;
    QTest::newRow("warning") << 1 << QByteArray("<td><span style=\"background-color:yellow; color:black;\">");
    QTest::newRow("plain") << 2 << plain;
    QTest::newRow("error") << 3 << red;
    QTest::newRow("backtrace-and-fatal") << 4 << red;
}

void tst_Log::htmlRowPerLevel()
{
    QFETCH(int, level);
    QFETCH(QByteArray, cell);
    QTemporaryDir dir;
    WinConsoleLog sink;
    sink.open(dir.path() + "/", QStringLiteral("rows"), false, true);
    // The size right after open() is the length of the page head; skipping that many bytes later
    // leaves just the new row.
    const qint64 headSize = QFileInfo(sink.logFilePath()).size();
    sink.write(level, "[I]: a line");
    // Flushed after every row: readable while the sink is still open.
    const QByteArray row = readAll(sink.logFilePath()).mid(int(headSize));
    QCOMPARE(row, "\t<tr>" + cell + "[I]: a line</span></td></tr>\r\n");
}

void tst_Log::htmlKeepsMarkupAndLatin1()
{
    QTemporaryDir dir;
    WinConsoleLog sink;
    sink.open(dir.path() + "/", QStringLiteral("markup"), false, true);
    // The text goes in as local 8-bit bytes, which is two bytes for the accented letter under
    // UTF-8, and must come out as the single Latin-1 byte 0xE9. The tags pass through unescaped.
    sink.write(1, QStringLiteral("[W]: <b>bold</b> caf\u00e9").toLocal8Bit().constData());
    const QByteArray html = readAll(sink.logFilePath());
    QVERIFY(html.contains("[W]: <b>bold</b> caf\xe9</span>"));
}

void tst_Log::htmlClosedAtClose()
{
    QTemporaryDir dir;
    QString path;
    {
        WinConsoleLog sink;
        sink.open(dir.path() + "/", QStringLiteral("closing"), false, true);
        path = sink.logFilePath();
        sink.write(0, "last");
        QVERIFY(!readAll(path).contains("</table>"));
        sink.close();
        QVERIFY(!sink.isOpen());
        // A write after close() is ignored. The sink is then destroyed at the end of the scope,
        // and the count of one "</table>" below shows that this adds no second ending.
        sink.write(0, "after close");
    }
    const QByteArray html = readAll(path);
    QVERIFY(html.endsWith("last</span></td></tr>\r\n</table></body></html>"));
    QCOMPARE(html.count("</table>"), 1);
}

void tst_Log::openRunsOnce()
{
    QTemporaryDir dir;
    QTemporaryDir other;
    WinConsoleLog sink;
    // Lines written before open() are dropped, not kept for later; the last check of this test
    // relies on that.
    sink.write(0, "before open");
    sink.open(dir.path() + "/", QStringLiteral("first"), false, true);
    const QString path = sink.logFilePath();
    sink.open(other.path() + "/", QStringLiteral("second"), false, true);
    // The second open() still takes over the new log name, but the file from the first one stays
    // in use and nothing is created in the other directory.
    QCOMPARE(sink.logName(), QStringLiteral("second"));
    QCOMPARE(sink.logFilePath(), path);
    QCOMPARE(htmlLogsIn(other.path()), QStringList());
    QCOMPARE(htmlLogsIn(dir.path()).size(), 1);
    QVERIFY(!readAll(path).contains("before open"));
}

void tst_Log::twoOpensOneSecondApartGiveTwoFiles()
{
    QTemporaryDir dir;
    WinConsoleLog first;
    first.open(dir.path() + "/", QStringLiteral("run"), false, true);
    // File names resolve to whole seconds, so a pause longer than one second guarantees two
    // different names.
    QThread::msleep(1100);
    WinConsoleLog second;
    second.open(dir.path() + "/", QStringLiteral("run"), false, true);
    QVERIFY(first.fileActive() && second.fileActive());
    QVERIFY(first.logFilePath() != second.logFilePath());
    QCOMPARE(htmlLogsIn(dir.path()).size(), 2);
}

void tst_Log::symlinkAtLogNameIsNotFollowed()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("victim.txt"));
    {
        QFile victim(target);
        QVERIFY(victim.open(QIODevice::WriteOnly));
        victim.write("keep me");
    }
    // Links for this second and the next few, so the name is certainly taken.
    const QDateTime now = QDateTime::currentDateTime();
    for (int s = 0; s < 4; ++s)
        QVERIFY(QFile::link(target, dir.filePath(expectedLogName("linked", now.addSecs(s)))));
    WinConsoleLog sink;
    sink.open(dir.path() + "/", QStringLiteral("linked"), false, true);
    // A refused file does not make open() fail as a whole: the sink counts as open with no file,
    // and the write below simply has nowhere to go.
    QVERIFY(sink.isOpen());
    QVERIFY(!sink.fileActive());
    sink.write(0, "must not land in the victim");
    sink.close();
    QCOMPARE(readAll(target), QByteArray("keep me"));
}

void tst_Log::existingFileIsTruncatedAndPrivate()
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    // Covers the current second and the next three, since open() may run after the clock has moved
    // on.
    for (int s = 0; s < 4; ++s) {
        QFile old(dir.filePath(expectedLogName("again", now.addSecs(s))));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("stale content");
        // Others may read the old file, so the check for mode 0600 passes only if open() tightens
        // the permissions of a file that already exists.
        old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    }
    WinConsoleLog sink;
    sink.open(dir.path() + "/", QStringLiteral("again"), false, true);
    QVERIFY(sink.fileActive());
    const QByteArray html = readAll(sink.logFilePath());
    QVERIFY(html.startsWith("<html>"));
    QVERIFY(!html.contains("stale"));
    struct stat info
    {
    };
    QCOMPARE(::stat(QFile::encodeName(sink.logFilePath()).constData(), &info), 0);
    // The mask removes the file type bits from st_mode and leaves the permissions alone.
    QCOMPARE(int(info.st_mode & 0777), 0600);
}

void tst_Log::frontEndWritesToOpenSink()
{
    QTemporaryDir dir;
    // This is the shared sink that CQTLog writes to, so it must be closed on entry and is closed
    // again here before the file is read. The other file tests in this process use local sinks
    // instead.
    WinConsoleLog& sink = WinConsoleLog::sink();
    QVERIFY(!sink.isOpen());
    sink.open(dir.path() + "/", QStringLiteral("front"), false, true);
    {
        MessageCapture capture;
        CQTLog::instance()->logInfo("f.cpp", 1, "", "info %d", 1);
        CQTLog::instance()->logWarning("f.cpp", 2, "", "warning <b>%s</b>", "two");
        CQTLog::instance()->logErrorBacktrace("f.cpp", 3, "", -3);
    }
    const QString path = sink.logFilePath();
    sink.close();
    const QByteArray html = readAll(path);
    QVERIFY(html.contains("<td><span style=\"color:black;\">[I]: info 1</span>"));
    QVERIFY(html.contains(
        "<td><span style=\"background-color:yellow; color:black;\">[W]: warning <b>two</b></span>"));
    QVERIFY(html.contains("<td><span style=\"background-color:red; color:black\">[E]: ERROR BACKTRACE ["));
}

void tst_Log::consoleSequences_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("sequence");
    QTest::newRow("info-bright-white") << 0 << QByteArray("\033[0;97;40m");
    QTest::newRow("warning-bright-yellow") << 1 << QByteArray("\033[0;93;40m");
    QTest::newRow("plain-bright-white") << 2 << QByteArray("\033[0;97;40m");
    QTest::newRow("error-bright-red") << 3 << QByteArray("\033[0;91;40m");
    // In these sequences 0 resets, 97, 93 and 91 are bright white, yellow and red text, 40 is a
    // black background and 101 a bright red one. Level 4 alone changes the background.
    QTest::newRow("severe-white-on-red") << 4 << QByteArray("\033[0;97;101m");
}

void tst_Log::consoleSequences()
{
    QFETCH(int, level);
    QFETCH(QByteArray, sequence);
    QCOMPARE(ConsoleOutput::sgrSequence(WinConsoleLog::consoleAttribute(level)), sequence);
    QCOMPARE(ConsoleOutput::sgrSequence(0), QByteArray("\033[0;37;40m"));
}

void tst_Log::consoleInNewTerminalWindow()
{
    if (::isatty(STDERR_FILENO))
        QSKIP("standard error is a terminal: the console is the terminal itself");
    QTemporaryDir dir;
    // A stand-in terminal emulator that keeps what its window would show.
    const QString script = dir.filePath(QStringLiteral("x-terminal-emulator"));
    const QString shown = dir.filePath(QStringLiteral("shown.txt"));
    {
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script insists on -e as its first argument, drops it and runs the remaining command
        // with its output sent to the file. A different calling convention ends it with code 3.
        file.write("#!/bin/sh\n[ \"$1\" = -e ] || exit 3\nshift\nexec \"$@\" > \"$XRL_TEST_SHOWN\"\n");
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + oldPath);
    qputenv("XRL_TEST_SHOWN", QFile::encodeName(shown));
    QCoreApplication::setApplicationName(QStringLiteral("XRL Configuration Tool"));
    QElapsedTimer timer;
    timer.start();
    {
        WinConsoleLog sink;
        sink.open(dir.path() + "/", QStringLiteral("console"), true, false);
        qputenv("PATH", oldPath);
        QVERIFY(sink.consoleActive());
        QVERIFY(!sink.fileActive());
        // The window has the process's standard streams: Qt's own messages
        // show there, so the log's lines need not pass through Qt as well.
        QVERIFY(!CQTLog::instance()->forwardToQt());
        sink.write(0, "[I]: hello");
        sink.write(1, "[W]: careful");
        // Written past the log on purpose: it must show up between the log's lines, which proves
        // that the process's standard error itself leads to the window. The flush keeps it in
        // order.
        std::fputs("on standard error\n", stderr);
        std::fflush(stderr);
        sink.write(4, "[E]: broken");
        // Last statement in the scope, so the time measured afterwards is that of the sink's
        // destructor alone.
        timer.restart();
    }
    QVERIFY2(timer.elapsed() >= 1000, "the console is released after a one-second pause");
    QTRY_VERIFY(readAll(shown).endsWith("\033[0m"));
    // The title and the base colours come first, then each log line with its own colour sequence.
    // The line written directly to standard error has none, and the final reset comes from closing
    // the console.
    QCOMPARE(readAll(shown), QByteArray("\033]0;XRL Configuration Tool debug Log\007"
                                        "\033[0;37;40m"
                                        "\033[0;97;40m[I]: hello\n"
                                        "\033[0;93;40m[W]: careful\n"
                                        "on standard error\n"
                                        "\033[0;97;101m[E]: broken\n"
                                        "\033[0m"));
}

void tst_Log::consoleFailsWithoutTerminal()
{
    if (::isatty(STDERR_FILENO))
        QSKIP("standard error is a terminal");
    QTemporaryDir dir;
    const QByteArray oldPath = qgetenv("PATH");
    // PATH now holds just an empty directory, so no terminal emulator can be found. The file is
    // requested as well, to show that it works even when the console fails.
    qputenv("PATH", QFile::encodeName(dir.path()));
    WinConsoleLog sink;
    sink.open(dir.path() + "/", QStringLiteral("noconsole"), true, true);
    qputenv("PATH", oldPath);
    QVERIFY(sink.isOpen());
    QVERIFY(!sink.consoleActive());
    QVERIFY(sink.fileActive());
}

void tst_Log::consoleOnExistingTerminal()
{
    // A pseudo-terminal gives the child a real terminal to write to while this end reads what it
    // would show. O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // Both calls must succeed before the other end can be opened, which happens when the child
    // starts with it as standard error.
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(::ptsname(master));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildModeVar, QStringLiteral("console"));
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(slave);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // The line went to the terminal once, in colour, and not again through Qt.
    QCOMPARE(child.readAllStandardOutput(), QByteArray("console 1 forward 0\n"));
    QByteArray shown;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    char buffer[4096];
    ssize_t n;
    // The child has already ended, so all its output is waiting. Non-blocking mode makes read()
    // return an error instead of hanging once nothing is left, and that ends the loop.
    while ((n = ::read(master, buffer, sizeof buffer)) > 0)
        shown.append(buffer, int(n));
    ::close(master);
    shown.replace("\r\n", "\n"); // the terminal's own output processing
    // The whole output is compared, so a second copy of the warning sent through Qt's own handler
    // would show up here as extra text.
    QCOMPARE(shown, QByteArray("\033]0;XRL Configuration Tool debug Log\007\033[0;37;40m"
                               "\033[0;93;40m[W]: on the terminal\n\033[0m"));
}

int main(int argc, char** argv)
{
    // Looked up before any test object exists, so a child runs its one mode and never starts the
    // test suite, which would launch further children. An empty value counts as not set.
    const QByteArray mode = qgetenv(kChildModeVar);
    if (!mode.isEmpty()) {
        QCoreApplication app(argc, argv);
        return runChild(mode);
    }
    QCoreApplication app(argc, argv);
    tst_Log test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log.moc"
