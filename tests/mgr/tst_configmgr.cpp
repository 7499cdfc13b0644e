// Preferences: defaults, debug.ini, switches and the stored INI values, the
// locked accessors that write through, and the main manager's start of the frame.
#include "mgr/cqtconfigmgr.h"
#include "cqtlog.h"
#include "mgr/cqtmainmgr.h"
#include "iniserializer.h"
#include "mgr/preferences.h"
#include "winconsolelog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstring>

namespace {

// Environment variable through which runChild() tells a copy of this program which branch of
// main() to take. Without it, main() runs the tests.
const char kChildModeVar[] = "XRL_TEST_CHILD";
// Path of the user's INI file below the configuration root: XDG_CONFIG_HOME for child runs, the
// folder set in init() for tests in this process.
const char kUserIni[] = "Norvane/XRL Configuration Tool.ini";

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& content)
{
    // QFile creates a file but not its folders. The user INI lies two levels below a new temporary
    // directory, so its parents have to be made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Row 21 repeats the key of row 19, so the dump names it by its row.
QString dumpKey(int row)
{
    // The suffix is the index plus one: index 20 prints as general.product_field_length[21], while
    // index 18, the first holder of the key, keeps the plain name. Without it the two values would
    // fall on one key in ChildRun::prefs.
    QString key = g_preferences[row].key;
    for (int other = 0; other < row; ++other)
        if (g_preferences[other].key == key)
            return key + QStringLiteral("[%1]").arg(row + 1);
    return key;
}

// The value pointer is untyped, so typeName alone decides the cast. A name other than the three
// tested here is read as a 32-bit integer; a row of a new type needs its own branch.
QString valueText(const PreferenceDesc& row)
{
    if (!std::strcmp(row.typeName, "QString"))
        return *static_cast<const QString*>(row.value);
    if (!std::strcmp(row.typeName, "bool"))
        return *static_cast<const bool*>(row.value) ? "1" : "0";
    if (!std::strcmp(row.typeName, "float"))
        return QString::number(*static_cast<const float*>(row.value));
    return QString::number(*static_cast<const std::int32_t*>(row.value));
}

// Global because a Qt message handler is a plain function and gets no context pointer.
QStringList g_warnings;

// Replaces Qt's own output while installed: warnings are collected, messages of other types are
// dropped.
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        g_warnings.append(text);
}

// Prints every preference and every warning of the start-up.
int dumpPreferences()
{
    // The handler has to stand before initialize(), which raises the type mismatch warnings that
    // the parent compares.
    qInstallMessageHandler(keepWarnings);
    const int result = CQTConfigMgr::instance().initialize();
    QTextStream out(stdout);
    // Fields are separated by tabs. A preference line has three fields, result and warning lines
    // have two, and runChild() tells them apart by that count.
    out << "result\t" << result << "\n";
    for (int row = 0; row < kPreferenceCount; ++row)
        out << "pref\t" << dumpKey(row) << "\t" << valueText(g_preferences[row]) << "\n";
    for (const QString& warning : qAsConst(g_warnings))
        out << "warning\t" << warning << "\n";
    // The exit code says only that the dump ran to its end. A failed initialize() travels in the
    // result line instead.
    return 0;
}

int startFrame()
{
    const int result = mainMgr::instance().init();
    // Logged after init() has returned, so this is the line that mainInitOpensSink() looks for in
    // the log file.
    CQTLog::instance()->logInfo("child", 1, "", "after init");
    // The bool is written as 1 or 0. The temporary stream flushes when it is destroyed at the end
    // of the statement.
    QTextStream(stdout) << "init\t" << result << "\nsink\t" << WinConsoleLog::sink().isOpen() << "\nfile\t"
                        << WinConsoleLog::sink().logFilePath() << "\n";
    return 0;
}

// What runChild() parsed from the child's standard output.
struct ChildRun
{
    // Stays -1 when the copy fails, the child runs out of time or it crashes, so a comparison with
    // 0 also covers these cases.
    int exitCode = -1;
    QMap<QString, QString> prefs;
    QStringList warnings;
    // Two-field lines other than warnings, by their first field: result, or init, sink and file.
    QMap<QString, QString> other;
};

// Runs a copy of this program from dir, so that debug.ini can lie beside it.
ChildRun runChild(const QString& dir, const QString& mode, const QStringList& arguments,
                  const QString& configHome, const QString& tempDir = QString())
{
    ChildRun run;
    const QString program = dir + QStringLiteral("/tst_child");
    // The copy is made once per folder and reused after that. QFile::copy takes the permissions
    // along, so the copy stays executable.
    if (!QFile::exists(program) && !QFile::copy(QCoreApplication::applicationFilePath(), program))
        return run;
    QProcess child;
    // Starts from the full system environment, because setProcessEnvironment() replaces everything
    // the child would inherit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(kChildModeVar, mode);
    // Moves the child's user settings into a private folder, so the settings of whoever runs the
    // test neither influence the result nor get changed.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    // On Unix, TMPDIR decides what QDir::tempPath() returns in the child.
    if (!tempDir.isEmpty())
        env.insert(QStringLiteral("TMPDIR"), tempDir);
    child.setProcessEnvironment(env);
    child.start(program, arguments);
    // After 30 seconds the run counts as failed. The QProcess destructor then kills a child that
    // is still running.
    if (!child.waitForFinished(30000) || child.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = child.exitCode();
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split('\n');
    for (const QString& line : lines) {
        const QStringList parts = line.split('\t');
        // An empty value still makes three parts: "pref", the key and an empty text. The empty
        // piece behind the last newline has one part and matches no branch.
        if (parts.size() == 3 && parts[0] == "pref")
            run.prefs.insert(parts[1], parts[2]);
        else if (parts.size() == 2 && parts[0] == "warning")
            run.warnings.append(parts[1]);
        else if (parts.size() == 2)
            run.other.insert(parts[0], parts[1]);
    }
    return run;
}

// Builds the complete warning text, since precedence() compares warnings for equality. The arg()
// overload with several arguments fills all places in one pass, so a percent sign in a key is not
// expanded again.
QString mismatch(const char* key, const char* requested, const char* actual)
{
    return QStringLiteral("[W]: Type mismatch for preference '%1'. Requested type is %2, actual "
                          "type is %3. Using default value.")
        .arg(QLatin1String(key), QLatin1String(requested), QLatin1String(actual));
}

} // namespace

using Expectations = QMap<QString, QString>;

class tst_ConfigMgr : public QObject
{
    Q_OBJECT

private slots:
    void precedence_data();
    void precedence();

    void init();
    void setDeviceComWritesThrough();
    void openSavePathRoundTrip_data();
    void openSavePathRoundTrip();
    void initializeTwiceIsHarmless();
    void initializeLogsItsStart();
    void accessorsFromManyThreads();

    void mainInitOpensSink_data();
    void mainInitOpensSink();

private:
    QTemporaryDir* m_configDir = nullptr;
    std::unique_ptr<QTemporaryDir> m_caseDir;
};

// Each row names only the preferences it is about. precedence() checks all others against their
// default text, so a side effect on another row fails too.
void tst_ConfigMgr::precedence_data()
{
    QTest::addColumn<QByteArray>("debugIni");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("userIni");
    QTest::addColumn<Expectations>("expected");
    QTest::addColumn<QStringList>("warnings");

    // A null array, which precedence() takes as "do not write this file". A literal, even an empty
    // one, would not be null.
    const QByteArray none;
    QTest::newRow("defaults-only") << none << QStringList() << none
                                   << Expectations{{"general.device_com", "5"},
                                                   {"general.app.logconsole", "0"},
                                                   {"general.sql_address", "localhost"},
                                                   {"general.app.tstamp_format", "yyyy-MM-dd hh:mm:ss.zzz"},
                                                   {"general.comparam_baudrate", "9600"},
                                                   {"general.product_field_length", "11"},
                                                   {"general.product_field_length[21]", "0"}}
                                   << QStringList();
    // Keys under [General] and keys without a header, as in the next row, both have to load.
    QTest::newRow("debug-ini-stored-row")
        << QByteArray("[General]\ngeneral.device_com=9\n") << QStringList() << none
        << Expectations{{"general.device_com", "9"}} << QStringList();
    QTest::newRow("debug-ini-non-stored-row")
        << QByteArray("general.app.logconsole=1\ngeneral.emulate_device=1\n") << QStringList() << none
        << Expectations{{"general.app.logconsole", "1"}, {"general.emulate_device", "1"}} << QStringList();
    // The same key under another section leaves the default 5, and an unknown key passes without a
    // warning.
    QTest::newRow("debug-ini-other-section-and-unknown-key")
        << QByteArray("general.nothing=1\n[extra]\ngeneral.device_com=9\n") << QStringList() << none
        << Expectations{{"general.device_com", "5"}} << QStringList();
    QTest::newRow("switch-any-case") << none << QStringList{"-CONSOLE", "-LogFile"} << none
                                     << Expectations{{"general.app.logconsole", "1"},
                                                     {"general.app.logfile", "1"}}
                                     << QStringList();
    // Each argument misses by a little: a tail behind the name, a second dash, one letter too
    // many. All three preferences stay 0.
    QTest::newRow("switch-must-match-whole-argument")
        << none << QStringList{"-console=1", "--logfile", "-nodevices"} << none
        << Expectations{{"general.app.logconsole", "0"},
                        {"general.app.logfile", "0"},
                        {"general.emulate_device", "0"}}
        << QStringList();
    QTest::newRow("bool-switches") << none << QStringList{"-nodb", "-NODEVICE", "-readonly", "-dump"} << none
                                   << Expectations{{"general.emulate_db", "1"},
                                                   {"general.emulate_device", "1"},
                                                   {"general.device_readonly", "1"},
                                                   {"general.dump_db", "1"}}
                                   << QStringList();
    // The second equals sign ends the value, so "-mpn=ABC=DEF" gives ABC.
    QTest::newRow("mpn-cut-at-equals") << none << QStringList{"-mpn=ABC=DEF"} << none
                                       << Expectations{{"general.debug_mpn", "ABC"}} << QStringList();
    // Neither the bare switch nor one with nothing behind the equals sign may clear the KEEP from
    // debug.ini.
    QTest::newRow("mpn-without-value-changes-nothing")
        << QByteArray("general.debug_mpn=KEEP\n") << QStringList{"-mpn", "-mpn="} << none
        << Expectations{{"general.debug_mpn", "KEEP"}} << QStringList();
    // "x-mpn=second" counts although the switch does not stand at its start, and it replaces
    // "first" because it comes later. "-MPN=third" is ignored: unlike the bool switches, this one
    // depends on letter case.
    QTest::newRow("mpn-later-wins-case-sensitive")
        << none << QStringList{"-mpn=first", "x-mpn=second", "-MPN=third"} << none
        << Expectations{{"general.debug_mpn", "second"}} << QStringList();
    QTest::newRow("switches-only-switch-on")
        << QByteArray("general.app.logfile=1\n") << QStringList{"-console"} << none
        << Expectations{{"general.app.logfile", "1"}, {"general.app.logconsole", "1"}} << QStringList();
    // The stored value 3 replaces the 9 from debug.ini. The path is absent from the user INI, so
    // the one from debug.ini stays.
    QTest::newRow("ini-wins-for-stored-rows")
        << QByteArray("general.device_com=9\ngeneral.open_save_path=/from/debug\n") << QStringList()
        << QByteArray("[config_main]\ngeneral.device_com=3\n")
        << Expectations{{"general.device_com", "3"}, {"general.open_save_path", "/from/debug"}}
        << QStringList();
    // The user INI tries to change three rows that are not stored. logconsole keeps the 1 from
    // debug.ini, the other two keep their default 0.
    QTest::newRow("ini-ignored-for-non-stored-rows")
        << QByteArray("general.app.logconsole=1\n") << QStringList()
        << QByteArray("[config_main]\ngeneral.app.logfile=1\ngeneral.app.logconsole=0\n"
                      "general.emulate_device=1\n")
        << Expectations{{"general.app.logfile", "0"},
                        {"general.app.logconsole", "1"},
                        {"general.emulate_device", "0"}}
        << QStringList();
    // The section name has to match in letter case as well: [Config_Main] is not [config_main].
    QTest::newRow("ini-other-sections-not-loaded")
        << none << QStringList()
        << QByteArray("[General]\ngeneral.device_com=6\n[Config_Main]\ngeneral.device_com=7\n"
                      "[config_other]\ngeneral.device_com=8\n")
        << Expectations{{"general.device_com", "5"}} << QStringList();
    // Two rows share this key, and the stored 20 lands in the later one. The first keeps its
    // default 11.
    QTest::newRow("ini-repeated-key-loads-row-21")
        << none << QStringList() << QByteArray("[config_main]\ngeneral.product_field_length=20\n")
        << Expectations{{"general.product_field_length", "11"}, {"general.product_field_length[21]", "20"}}
        << QStringList();
    QTest::newRow("type-mismatch-in-debug-ini-keeps-value")
        << QByteArray("general.device_com=abc\n") << QStringList() << none
        << Expectations{{"general.device_com", "5"}}
        << QStringList{mismatch("general.device_com", "int", "QString")};
    // QSettings splits an unquoted value at commas, so both values arrive as a QStringList and are
    // refused. What stays is the value held before, 12 from debug.ini, and not the default the
    // warning speaks of. The warnings are expected in this order.
    QTest::newRow("type-mismatch-in-ini-keeps-value")
        << QByteArray("general.serial_field_length=12\n") << QStringList()
        << QByteArray("[config_main]\ngeneral.serial_field_length=1, 2\n"
                      "general.sql_db=one, two\n")
        << Expectations{{"general.serial_field_length", "12"}, {"general.sql_db", "XRLPolicies"}}
        << QStringList{mismatch("general.serial_field_length", "int", "QStringList"),
                       mismatch("general.sql_db", "QString", "QStringList")};
}

void tst_ConfigMgr::precedence()
{
    QFETCH(QByteArray, debugIni);
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, userIni);
    QFETCH(Expectations, expected);
    QFETCH(QStringList, warnings);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString configHome = dir.filePath("config");
    if (!debugIni.isNull())
        QVERIFY(writeFile(dir.filePath("debug.ini"), debugIni));
    if (!userIni.isNull())
        QVERIFY(writeFile(configHome + "/" + kUserIni, userIni));

    const ChildRun run = runChild(dir.path(), "dump", arguments, configHome);
    // Checked first, because after a failed run the maps are empty and the later comparisons would
    // point to the wrong cause.
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.other.value("result"), QStringLiteral("0"));
    // Equal keys would merge in the map, so the count also proves that dumpKey() gives each row
    // its own name.
    QCOMPARE(run.prefs.size(), kPreferenceCount);
    for (int row = 0; row < kPreferenceCount; ++row) {
        const QString key = dumpKey(row);
        const PreferenceDesc& desc = g_preferences[row];
        // Brings the default text into the form valueText() prints. A float default is compared as
        // it stands, so "1.50" in the table would not match the printed "1.5".
        QString want = QString::fromLatin1(desc.defaultText);
        if (!std::strcmp(desc.typeName, "bool"))
            want = QString::number(std::atoi(desc.defaultText) != 0 ? 1 : 0);
        else if (!std::strcmp(desc.typeName, "int"))
            want = QString::number(std::atoi(desc.defaultText));
        want = expected.value(key, want);
        QVERIFY2(
            run.prefs.value(key) == want,
            qPrintable(QStringLiteral("%1 is '%2', expected '%3'").arg(key, run.prefs.value(key), want)));
    }
    // The whole list is compared, so an unexpected warning fails as well as a lacking one.
    QCOMPARE(run.warnings, warnings);
}

void tst_ConfigMgr::init()
{
    // The new folder is made before the old one is released, so two consecutive cases never share
    // a path. Releasing the old one deletes its files.
    m_caseDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_caseDir->isValid());
    // setPath() does not affect QSettings objects that already exist, so the tests call
    // initialize() after this point.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_caseDir->path());
}

void tst_ConfigMgr::setDeviceComWritesThrough()
{
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    QCOMPARE(CQTConfigMgr::deviceCom(), 5);
    const QString ini = m_caseDir->filePath(kUserIni);
    // Starting up alone writes nothing; the file appears with the first setter.
    QVERIFY(!QFile::exists(ini));
    CQTConfigMgr::setDeviceCom(7);
    QCOMPARE(CQTConfigMgr::deviceCom(), 7);
    const QByteArray content = readAll(ini);
    // Only the changed preference is stored. Defaults stay out of the file.
    QCOMPARE(content, QByteArray("[config_main]\ngeneral.device_com=7\n"));
    QCOMPARE(readAll(ini + ".bak"), content);
    CQTConfigMgr::setDeviceCom(12);
    QVERIFY(readAll(ini).contains("general.device_com=12"));
    // The backup follows each write at once: it holds 12 like the file, not the previous 7.
    QCOMPARE(readAll(ini + ".bak"), readAll(ini));
}

// Paths with characters that mean something in an INI file. An unquoted comma would come back as a
// list, and a semicolon could start a comment.
void tst_ConfigMgr::openSavePathRoundTrip_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("plain") << QStringLiteral("/home/anna/policies");
    QTest::newRow("comma-and-blank") << QStringLiteral("/srv/a b,c");
    QTest::newRow("equals-semicolon-hash") << QStringLiteral("/x=y;z#w");
    QTest::newRow("non-latin1") << QStringLiteral("/home/j\u00fcrgen/\u65e5\u672c");
    QTest::newRow("empty") << QString();
}

void tst_ConfigMgr::openSavePathRoundTrip()
{
    QFETCH(QString, path);
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    CQTConfigMgr::setOpenSavePath(path);
    QCOMPARE(CQTConfigMgr::openSavePath(), path);
    CQTConfigMgr::setOpenSavePath(QStringLiteral("/changed/in/memory"));
    // Rewrite the wanted value and read it back the way the next start does.
    CQTConfigMgr::setOpenSavePath(path);
    // Loads the preferences again, so the next comparison covers the stored value and not just the
    // one in memory.
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    QCOMPARE(CQTConfigMgr::openSavePath(), path);
    // A separate QSettings confirms the section and key under which the path is stored.
    QSettings check(m_caseDir->filePath(kUserIni), QSettings::IniFormat);
    QCOMPARE(check.value("config_main/general.open_save_path").toString(), path);
}

void tst_ConfigMgr::initializeTwiceIsHarmless()
{
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    CQTConfigMgr::setDeviceCom(8);
    // The second start has to find the stored 8; without loading it would fall back to the default
    // 5.
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    QCOMPARE(CQTConfigMgr::deviceCom(), 8);
    const QString ini = m_caseDir->filePath(kUserIni);
    QCOMPARE(readAll(ini + ".bak"), readAll(ini));
    // A write after the second start still has to reach the file.
    CQTConfigMgr::setDeviceCom(9);
    QVERIFY(readAll(ini).contains("general.device_com=9"));
    QVERIFY(CQTConfigMgr::instance().serializer());
}

void tst_ConfigMgr::initializeLogsItsStart()
{
    // The spy has to be connected before initialize(), since signals sent earlier are lost to it.
    QSignalSpy spy(CQTLog::instance(), &CQTLog::info);
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(4).toString(), QStringLiteral("Config Manager initialized..."));
    // The organization and application names form the path in kUserIni, so changing either moves
    // the place where user settings are looked for.
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Norvane"));
    QCOMPARE(QCoreApplication::organizationDomain(), QStringLiteral("Norvane Ltd."));
    QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("XRL Configuration Tool"));
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.2.0.7"));
}

void tst_ConfigMgr::accessorsFromManyThreads()
{
    QCOMPARE(CQTConfigMgr::instance().initialize(), 0);
    QList<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, because the loop variable changes while the threads run.
        threads << QThread::create([t] {
            for (int i = 0; i < 25; ++i) {
                CQTConfigMgr::setDeviceCom(t * 100 + i);
                CQTConfigMgr::setOpenSavePath(QStringLiteral("/thread/%1/%2").arg(t).arg(i));
                (void)CQTConfigMgr::deviceCom();
            }
        });
        threads.last()->start();
    }
    // Deleting a QThread that still runs aborts the program, hence the wait before each delete.
    for (QThread* thread : qAsConst(threads)) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    // Whatever thread came last, memory and file agree.
    const QString ini = m_caseDir->filePath(kUserIni);
    QSettings check(ini, QSettings::IniFormat);
    QCOMPARE(check.value("config_main/general.device_com").toInt(), CQTConfigMgr::deviceCom());
    QCOMPARE(check.value("config_main/general.open_save_path").toString(), CQTConfigMgr::openSavePath());
    // Each thread ends with i = 24, so the last write of all is 24, 124, 224 or 324, and the
    // remainder is 24 in each case.
    QCOMPARE(CQTConfigMgr::deviceCom() % 100, 24);
    QCOMPARE(readAll(ini + ".bak"), readAll(ini));
}

void tst_ConfigMgr::mainInitOpensSink_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("fileWritten");
    QTest::newRow("logfile-switch") << QStringList{"-logfile"} << true;
    QTest::newRow("no-switch-no-file") << QStringList() << false;
}

void tst_ConfigMgr::mainInitOpensSink()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, fileWritten);
    QTemporaryDir dir;
    const QString temp = dir.filePath("tmp");
    // The folder has to exist before the child starts with TMPDIR pointing to it.
    QVERIFY(QDir().mkpath(temp));
    const ChildRun run = runChild(dir.path(), "frame", arguments, dir.filePath("config"), temp);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.other.value("init"), QStringLiteral("0"));
    // The sink opens in both rows; the switch decides only whether a file is written.
    QCOMPARE(run.other.value("sink"), QStringLiteral("1"));
    const QString path = run.other.value("file");
    // The path is reported even when no file is written. The double slash is part of the expected
    // text.
    QVERIFY2(path.startsWith(temp + "//XRL Configuration Tool__"), qPrintable(path));
    const QStringList logs = QDir(temp).entryList({"*_log.html"}, QDir::Files);
    QCOMPARE(logs.size(), fileWritten ? 1 : 0);
    if (!fileWritten)
        return;
    const QByteArray html = readAll(temp + "/" + logs.first());
    QVERIFY(html.startsWith("<html>\r\n"));
    // Lines of the start-up come before the sink opens and stay out of the file.
    QVERIFY(!html.contains("Config Manager initialized"));
    QVERIFY(html.contains("<td><span style=\"color:black;\">[I]: after init</span></td></tr>\r\n"));
    // The child has ended by now, so the closing tags have to be in the file.
    QVERIFY(html.endsWith("</table></body></html>"));
}

int main(int argc, char** argv)
{
    const QByteArray mode = qgetenv(kChildModeVar);
    // Built before the mode is tested, since the child modes need the application object and its
    // arguments too.
    QCoreApplication app(argc, argv);
    if (mode == "dump")
        return dumpPreferences();
    if (mode == "frame")
        return startFrame();
    tst_ConfigMgr test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_configmgr.moc"
