/*
 * Drives XRLConfigTool windows through saving and opening policies and compares tables, title, log
 * text and the bytes on disk. The tests share one temporary folder, and files stay in it from one
 * test to the next, while the remembered save directory is static and is cleared before each test.
 * Most tests fill the tables with appendRule, save or load by path, and then read the window back;
 * those about refusals take a snapshot with state first and expect it unchanged. File dialogs are
 * replaced by a callback, so none opens and waits for input.
 */
#include "uitestsupport.h"

#include "policy/policydocument.h"
#include "policy/printable.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace uitest;

// Policy files through the real window: round trip, exact text, switching the
// channel count, refusals that leave everything as it was, and saves that fail safely.
class TestPolicyFile : public QObject
{
    Q_OBJECT

private:
    // Removed with everything in it when the test object goes. Names are reused between tests, so
    // a test that needs a name to be free has to delete it first.
    QTemporaryDir m_dir;

    std::unique_ptr<XRLConfigTool> makeWindow()
    {
        auto window = std::make_unique<XRLConfigTool>();
        // An empty result stands for a cancelled dialog, so an action that asks for a file name
        // ends there instead of waiting for a user.
        window->setFileChooser(
            [](QWidget*, bool, const QString&, const QString&, const QString&) { return QString(); });
        return window;
    }
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Replaces any earlier content. The data reaches the disk when the local QFile is destroyed on
    // return; an empty name comes back if the file could not be opened.
    QString write(const QString& name, const QByteArray& content) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        file.write(content);
        return file.fileName();
    }
    static QByteArray read(const QString& fileName)
    {
        QFile file(fileName);
        // The marker text keeps a file that cannot be read apart from an empty one, so comparing
        // two reads does not pass by accident.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static QComboBox* selector(QWidget& window)
    {
        return window.findChild<QComboBox*>(QStringLiteral("comboBoxChannelCount"));
    }
    // Flattens what a user could see change into one list: the cells of both tables, the selector,
    // and last the title with the modified flag. The title entry must stay last, because the
    // round-trip test cuts it off by position.
    static QStringList state(XRLConfigTool& window)
    {
        QStringList out = cells(modelOf(window, "tableViewWhiteList"));
        out << cells(modelOf(window, "tableViewBlackList"));
        out << QStringLiteral("selector %1").arg(selector(window)->currentText());
        out << QStringLiteral("title %1 modified %2")
                   .arg(window.windowTitle())
                   .arg(window.isWindowModified());
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    // Runs before each test function and each data row. The path is shared by all windows of the
    // process, so a directory left by an earlier save would otherwise leak into the next test.
    void init() { CQTConfigMgr::setOpenSavePath(QString()); }

    void exactTextOfASmallPolicy()
    {
        auto window = makeWindow();
        appendRule(modelOf(*window, "tableViewWhiteList"), {"03", "*", "*", "046D", "*", "*", "*"},
                   {true, false, false, true}, QStringLiteral("mouse"));
        appendRule(modelOf(*window, "tableViewBlackList"), {"08", "*", "*", "*", "*", "*", "AB12"}, {},
                   QString());
        const QString file = path(QStringLiteral("small.xrl"));
        QVERIFY(window->savePolicy(file));
        // Pins the layout byte for byte: keys in alphabetical order, four blanks per level, one
        // array element per line and a line break at the end. The blacklist rule has no channels
        // entry, unlike the whitelist rule.
        QCOMPARE(QString::fromUtf8(read(file)), QStringLiteral(R"({
    "blacklist": [
        {
            "description": "",
            "values": [
                "08",
                "*",
                "*",
                "*",
                "*",
                "*",
                "AB12"
            ]
        }
    ],
    "channelCount": 4,
    "whitelist": [
        {
            "channels": [
                true,
                false,
                false,
                true
            ],
            "description": "mouse",
            "values": [
                "03",
                "*",
                "*",
                "046D",
                "*",
                "*",
                "*"
            ]
        }
    ]
}
)"));
    }

    void emptyPolicyText()
    {
        auto window = makeWindow();
        // Index 1 is the eight-channel entry, which is where the 8 in the expected text comes
        // from.
        selector(*window)->setCurrentIndex(1);
        const QString file = path(QStringLiteral("empty.xrl"));
        QVERIFY(window->savePolicy(file));
        // An empty list still spreads over two lines, with the closing bracket on its own.
        QCOMPARE(read(file), QByteArray("{\n    \"blacklist\": [\n    ],\n    \"channelCount\": 8,\n"
                                        "    \"whitelist\": [\n    ]\n}\n"));
    }

    void saveThenOpenReproducesTheTables_data()
    {
        QTest::addColumn<int>("selectorIndex");
        QTest::newRow("four-channels") << 0;
        QTest::newRow("eight-channels") << 1;
    }
    void saveThenOpenReproducesTheTables()
    {
        QFETCH(int, selectorIndex);
        auto window = makeWindow();
        selector(*window)->setCurrentIndex(selectorIndex);
        // Taken from the selector's text, so n is 4 or 8 and the flag vectors below have the right
        // length for either row.
        const int n = selector(*window)->currentText().toInt();
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        RuleTableModel* black = modelOf(*window, "tableViewBlackList");
        QVector<bool> all(n, true), none(n, false), some(n, false);
        // Only the last channel is set, so a flag that is shifted or cut off at the end shows up
        // in the comparison.
        some[n - 1] = true;
        appendRule(white, {"*", "*", "*", "*", "*", "*", "*"}, all, QString());
        // Mixed case and short values such as 46d must come back as typed, neither padded nor
        // converted; the quotes and umlaut exercise escaping and encoding.
        appendRule(white, {"0e", "Ff", "1", "46d", "C07A", "0110", "SN-x"}, some,
                   QStringLiteral("Ünïcode \"quoted\""));
        appendRule(white, {"3", "*", "*", "*", "*", "*", "*"}, none, QStringLiteral("nothing mapped"));
        appendRule(black, {"08", "06", "50", "*", "*", "*", ""}, {}, QString());
        appendRule(black, {"*", "*", "*", "abcd", "EF01", "*", "*"}, {}, QStringLiteral("<b>not bold</b>"));
        const QStringList before = state(*window);

        const QString file = path(QStringLiteral("round-%1.xrl").arg(n));
        QVERIFY(window->savePolicy(file));

        // A new window starts with four channels, so the eight-channel row also proves that
        // loading switches the selector.
        auto reopened = makeWindow();
        QVERIFY(reopened->loadPolicy(file));
        QCOMPARE(cells(modelOf(*reopened, "tableViewWhiteList")), cells(white));
        QCOMPARE(cells(modelOf(*reopened, "tableViewBlackList")), cells(black));
        // Includes title and modified flag: after the save the first window names the same file
        // and is just as unmodified as the one that opened it.
        QCOMPARE(state(*reopened), state(*window));
        QVERIFY(!reopened->isWindowModified());
        // Saving may change the title and the modified flag, so the last entry is left out; the
        // cells and the selector must be as before the save.
        QCOMPARE(before.mid(0, before.size() - 1), state(*window).mid(0, before.size() - 1));
        // The spelling has to match the window's log text letter for letter; correcting it in one
        // place alone breaks the check.
        QVERIFY(logText(*reopened).contains(QStringLiteral("File %1 openned successfuly").arg(file)));
    }

    void eightChannelFileSwitchesSelectorBeforeFilling()
    {
        // The class text is wider than its header but holds a value the device can hold.
        const QString file = write(QStringLiteral("eight.xrl"), R"({
            "whitelist": [ { "values": ["00000000000000000000000003","*","*","*","*","*","*"],
                             "channels": [false,false,false,false,false,false,true,true],
                             "description": "ch7-8" },
                           { "values": ["04","*","*","*","*","*",""], "channels": [true], "description": "short" } ],
            "blacklist": [ { "values": ["08","*","*","*","*","*","*"], "channels": [true,true,true,true,true,true,true,true,true],
                             "description": "channels ignored" } ],
            "channelCount": 8 })");
        auto window = makeWindow();
        QCOMPARE(selector(*window)->currentText(), QStringLiteral("4"));
        QVERIFY(window->loadPolicy(file));
        QCOMPARE(selector(*window)->currentText(), QStringLiteral("8"));
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        // Seven values, eight channels and the description make 16 columns, so channel k (from 1)
        // sits in column 6 + k and the description in column 15.
        QCOMPARE(white->columnCount(), 16);
        QCOMPARE(modelOf(*window, "tableViewWhiteList_2")->columnCount(), 16);
        QCOMPARE(text(white, 0, 0), QStringLiteral("00000000000000000000000003"));
        // The file sets the seventh and eighth flags, which are columns 13 and 14; column 12 is
        // the sixth channel and stays unchecked.
        QCOMPARE(checkState(white, 0, 13), Qt::Checked);
        QCOMPARE(checkState(white, 0, 14), Qt::Checked);
        QCOMPARE(checkState(white, 0, 12), Qt::Unchecked);
        QCOMPARE(text(white, 0, 15), QStringLiteral("ch7-8"));
        // Fewer flags than channels leave the other map cells empty.
        QCOMPARE(text(white, 1, 0), QStringLiteral("04"));
        QCOMPARE(text(white, 1, 1), QStringLiteral("*"));
        QCOMPARE(text(white, 1, 6), QString());
        QCOMPARE(checkState(white, 1, 7), Qt::Checked);
        QVERIFY(!showsCell(white, 1, 8));
        QCOMPARE(text(white, 1, 15), QStringLiteral("short"));
        // Columns fit the loaded texts, not only the headers.
        auto* view = window->findChild<QTableView*>(QStringLiteral("tableViewWhiteList"));
        // The cast is needed because QTableView declares sizeHintForColumn protected, while it is
        // public in QAbstractItemView.
        QVERIFY(view->columnWidth(0) >= static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0));
        RuleTableModel* black = modelOf(*window, "tableViewBlackList");
        QCOMPARE(black->rowCount(), 1);
        // Blacklist tables have no channel columns: seven values and the description, which is
        // therefore column 7.
        QCOMPARE(black->columnCount(), 8);
        QCOMPARE(text(black, 0, 7), QStringLiteral("channels ignored"));
        QCOMPARE(shownTitle(*window).isEmpty() ? window->windowTitle() : shownTitle(*window),
                 window->windowTitle()); // not shown: the raw title is enough here
        // windowTitle returns the raw text, in which [*] is Qt's placeholder for the modified
        // mark.
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("eight.xrl[*]")));
    }

    void moreThanFiveRulesLoadAsTheyAre()
    {
        QByteArray rules;
        // The first arg call supplies the separating comma, empty for the first rule, and the
        // second fills both places of %2. For i = 6 that gives the value 6 and the description r6.
        for (int i = 0; i < 7; ++i)
            rules += QStringLiteral(R"(%1{"values":["%2","*","*","*","*","*","*"],"description":"r%2"})")
                         .arg(i ? "," : "")
                         .arg(i)
                         .toUtf8();
        const QString file = write(QStringLiteral("seven.xrl"),
                                   "{\"channelCount\":4,\"whitelist\":[],\"blacklist\":[" + rules + "]}");
        auto window = makeWindow();
        QVERIFY(window->loadPolicy(file));
        QCOMPARE(modelOf(*window, "tableViewBlackList")->rowCount(), 7);
        QCOMPARE(text(modelOf(*window, "tableViewBlackList"), 6, 7), QStringLiteral("r6"));
    }

    // Files a policy can never be: refused at once, with the reason, tables untouched.
    void oddFilesAreRefusedWithoutBlocking_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Opening a FIFO for reading normally blocks until a writer appears, so the type has to be
        // noticed without such an open.
        QTest::newRow("fifo-without-writer") << "fifo" << "it is not a regular file";
        // Reading /dev/zero never reaches an end, so a loader that reads to the end of the file
        // would not return.
        QTest::newRow("link-to-dev-zero") << "zero" << "it is not a regular file";
        QTest::newRow("folder") << "folder" << "it is a folder, not a policy file";
        QTest::newRow("larger-than-1MiB") << "large" << "the file is larger than 1 MiB";
        QTest::newRow("missing") << "missing" << "No such file or directory";
    }
    void oddFilesAreRefusedWithoutBlocking()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString file = path(QStringLiteral("odd-%1.xrl").arg(kind));
        // The kind "missing" matches no branch, so no file is created for it.
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), file));
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(file));
        } else if (kind == "large") {
            // Valid JSON all the way, so only the size can refuse it.
            QByteArray big = "{\"channelCount\": 4, \"whitelist\": [], \"blacklist\": [], \"pad\": \"";
            // The padding alone is exactly 1 MiB; the JSON around it takes the file over the
            // limit.
            big += QByteArray(1024 * 1024, 'x') + "\"}";
            write(QStringLiteral("odd-large.xrl"), big);
        }

        auto window = makeWindow();
        appendRule(modelOf(*window, "tableViewWhiteList"), {"03", "*", "*", "*", "*", "*", "*"},
                   {true, false, false, false}, QStringLiteral("keep"));
        const QStringList before = state(*window);

        QVERIFY(!window->loadPolicy(file));
        QCOMPARE(state(*window), before);
        const QString log = logText(*window);
        // The two-argument form of arg replaces both places at once, so a percent sign in the path
        // would not be taken for a placeholder.
        QVERIFY2(log.contains(QStringLiteral("File %1 failed to open: %2").arg(file, reason)), qPrintable(log));
    }

    void refusedFilesChangeNothing_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("missing-file") << QByteArray();
        QTest::newRow("not-json") << QByteArray("channelCount = 4");
        QTest::newRow("empty-file") << QByteArray("");
        QTest::newRow("json-array") << QByteArray("[1, 2]");
        QTest::newRow("json-string") << QByteArray("\"policy\"");
        QTest::newRow("channel-count-missing") << QByteArray(R"({"whitelist": [], "blacklist": []})");
        QTest::newRow("channel-count-6") << QByteArray(R"({"channelCount": 6})");
        QTest::newRow("channel-count-0") << QByteArray(R"({"channelCount": 0})");
        QTest::newRow("channel-count-text") << QByteArray(R"({"channelCount": "8"})");
        // A fraction must be refused rather than cut down to 4, and the text "8" above must not be
        // converted to a number.
        QTest::newRow("channel-count-fraction") << QByteArray(R"({"channelCount": 4.5})");
        // A rule has seven values, so an eighth has no column to go to.
        QTest::newRow("eight-values-white") << QByteArray(
            R"({"channelCount": 4, "whitelist": [{"values": ["1","2","3","4","5","6","7","8"]}]})");
        QTest::newRow("eight-values-black") << QByteArray(
            R"({"channelCount": 8, "blacklist": [{"values": ["1","2","3","4","5","6","7","8"]}]})");
        QTest::newRow("five-channels-of-four")
            << QByteArray(R"({"channelCount": 4, "whitelist": [{"channels": [true,true,true,true,true]}]})");
        QTest::newRow("nine-channels-of-eight")
            << QByteArray(R"({"channelCount": 8, "whitelist": [{"channels": [1,1,1,1,1,1,1,1,1]}]})");
        // A reader that lets the last of two equal keys win would see an empty whitelist here and
        // lose the rule silently; the file has to be refused instead.
        QTest::newRow("whitelist-twice-the-second-empty") << QByteArray(
            R"({"channelCount": 4, "whitelist": [{"values": ["03","*","*","*","*","*","*"], "channels": [true]}],)"
            R"( "whitelist": []})");
        QTest::newRow("empty-vendor-id")
            << QByteArray(R"({"channelCount": 4, "blacklist": [{"values": ["08","*","*","","*","*","*"]}]})");
    }
    void refusedFilesChangeNothing()
    {
        QFETCH(QByteArray, content);
        // The missing-file and empty-file rows both carry empty content, so the row's tag decides
        // whether a file is written. Comparing with a QByteArray compares the characters, not the
        // pointers.
        const QString file = QTest::currentDataTag() == QByteArray("missing-file")
                                 ? path(QStringLiteral("does-not-exist.xrl"))
                                 : write(QStringLiteral("refused.xrl"), content);

        auto window = makeWindow();
        appendRule(modelOf(*window, "tableViewWhiteList"), {"03", "*", "*", "*", "*", "*", "*"},
                   {true, false, false, false}, QStringLiteral("keep"));
        // Gives the window a current file and a remembered directory, so the test can tell whether
        // a refused load disturbs either.
        QVERIFY(window->savePolicy(path(QStringLiteral("current.xrl"))));
        // Added after the save, so the window is modified and the value 08 is not yet in
        // current.xrl. Finding it there at the end proves that the last save wrote to that file.
        appendRule(modelOf(*window, "tableViewBlackList"), {"08", "*", "*", "*", "*", "*", "*"}, {},
                   QString());
        QVERIFY(window->isWindowModified());
        const QStringList before = state(*window);
        const QString savePath = CQTConfigMgr::openSavePath();

        QVERIFY(!window->loadPolicy(file));
        QCOMPARE(state(*window), before);
        QCOMPARE(CQTConfigMgr::openSavePath(), savePath);
        const QString log = logText(*window);
        QVERIFY2(log.contains(QStringLiteral("File %1 failed to open").arg(file)), qPrintable(log));
        QVERIFY(!log.contains(QStringLiteral("openned successfuly")));

        // The window still saves to its current file afterwards.
        QVERIFY(window->handleSave());
        QVERIFY(read(path(QStringLiteral("current.xrl"))).contains("\"08\""));
    }

    void failedSaveKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("write-fails-file-size-limit") << "limit";
        QTest::newRow("directory-missing") << "missing-dir";
        QTest::newRow("target-is-a-directory") << "directory";
    }
    void failedSaveKeepsTheOldFile()
    {
        QFETCH(QString, how);
        auto window = makeWindow();
        RuleTableModel* white = modelOf(*window, "tableViewWhiteList");
        appendRule(white, {"03", "*", "*", "*", "*", "*", "*"}, {true, false, false, false},
                   QStringLiteral("old"));
        const QString current = path(QStringLiteral("kept.xrl"));
        QVERIFY(window->savePolicy(current));
        const QByteArray oldBytes = read(current);
        const QString savePath = CQTConfigMgr::openSavePath();
        // These four rules make the new text much longer than the old, which the size limit below
        // relies on.
        for (int i = 0; i < 4; ++i)
            appendRule(white, {"04", "*", "*", "*", "*", "*", "*"}, {true, true, true, true},
                       QStringLiteral("a longer description that makes the file grow"));
        const QString titleBefore = window->windowTitle();

        QString target = current;
        bool ok = true;
        if (how == QLatin1String("limit")) {
            // Writes beyond the limit fail with EFBIG instead of killing the process.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit old;
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit small = old;
            // Ten bytes above the old size: the old policy would still fit, the grown one does
            // not, so the write fails partway. Only the soft limit is lowered, which is why it can
            // be raised again afterwards.
            small.rlim_cur = rlim_t(oldBytes.size() + 10);
            setrlimit(RLIMIT_FSIZE, &small);
            ok = window->savePolicy(target);
            // The limit covers the whole process, so it is lifted before any check runs; a failing
            // check returns early and would leave it in force for later tests.
            setrlimit(RLIMIT_FSIZE, &old);
        } else if (how == QLatin1String("missing-dir")) {
            target = path(QStringLiteral("no-such-dir/new.xrl"));
            ok = window->savePolicy(target);
        } else {
            target = path(QStringLiteral("a-directory.xrl"));
            QVERIFY(QDir().mkpath(target));
            ok = window->savePolicy(target);
            // The folder must still be one, not replaced by a file of the same name.
            QVERIFY(QFileInfo(target).isDir());
        }

        QVERIFY(!ok);
        // A save that wrote straight into the existing file would already have damaged it by now.
        QCOMPARE(read(current), oldBytes);
        QVERIFY(window->isWindowModified());
        QCOMPARE(window->windowTitle(), titleBefore);
        QCOMPARE(CQTConfigMgr::openSavePath(), savePath);
        QVERIFY(logText(*window).contains(QStringLiteral("Couldn't save File %1").arg(target)));
        // The pattern also finds names that merely begin with kept.xrl, such as kept.xrl.Ab12, in
        // the folder of the current file.
        QCOMPARE(QDir(m_dir.path())
                     .entryList(QStringList() << QStringLiteral("kept.xrl*"), QDir::Files | QDir::Hidden),
                 QStringList() << QStringLiteral("kept.xrl")); // no temporary file left behind

        // Save still goes to the current file, which then holds the new policy.
        QVERIFY(window->handleSave());
        QVERIFY(read(current).contains("a longer description"));
    }

    // A policy file opened through a link (current.xrl -> v3.xrl) is saved as an
    // editor saves it: the file it leads to gets the new policy, the link stays.
    void saveGoesThroughALinkToItsFile()
    {
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("versions")));
        const QString target = path(QStringLiteral("versions/v3.xrl"));
        const QString link = path(QStringLiteral("current.xrl"));
        {
            // The first window only creates the file and is gone before the link is opened, so
            // nothing it knows about the target can help the second one.
            auto window = makeWindow();
            QVERIFY(window->savePolicy(target));
        }
        // An earlier test may have left a regular current.xrl in the shared folder, and
        // QFile::link does not overwrite an existing file.
        QFile::remove(link);
        QVERIFY(QFile::link(QStringLiteral("versions/v3.xrl"), link)); // relative, as `ln -s` makes it
        auto window = makeWindow();
        QVERIFY(window->loadPolicy(link));
        appendRule(modelOf(*window, "tableViewBlackList"), {"08", "*", "*", "*", "*", "*", "*"}, {},
                   QStringLiteral("through the link"));
        QVERIFY2(window->handleSave(), qPrintable(logText(*window)));
        QVERIFY(read(target).contains("through the link"));
        // Created after the save so that it describes the link as it is now. A save that renamed a
        // new file over the link's own path would have left a regular file here.
        const QFileInfo after(link);
        QVERIFY(after.isSymLink());
        // symLinkTarget returns an absolute path even for a relative link, hence the absolute path
        // on the other side.
        QCOMPARE(after.symLinkTarget(), QFileInfo(target).absoluteFilePath());
        QVERIFY(!window->isWindowModified());
        QVERIFY(QDir(path(QStringLiteral("versions"))).entryList(QDir::Files | QDir::Hidden) ==
                QStringList{QStringLiteral("v3.xrl")}); // no temporary file left behind
    }

    // A recent file is the tool's own record: a link there to another user's file is not followed.
    void aRecentLinkToAnotherUsersFileIsNotOpened()
    {
        // Only root can give a file away, so under an ordinary account the test is skipped, not
        // failed.
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const QString theirs = path(QStringLiteral("theirs.xrl"));
        const QString mine = path(QStringLiteral("recent-link.xrl"));
        {
            auto window = makeWindow();
            appendRule(modelOf(*window, "tableViewBlackList"), {"09", "*", "*", "*", "*", "*", "*"}, {},
                       QStringLiteral("planted"));
            QVERIFY(window->savePolicy(theirs));
        }
        // Root can read the file whoever owns it, so missing read permission is not what stops the
        // load below; the refusal has to come from looking at the owner.
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), 12345, 12345), 0);
        QFile::remove(mine);
        QVERIFY(QFile::link(theirs, mine));
        auto window = makeWindow();
        const QStringList before = state(*window);
        window->handleOpenRecent(mine);
        QCOMPARE(state(*window), before);
        // The window never had a file, and the refused link must not become its current one.
        QVERIFY(window->document()->filePath().isEmpty());
        const QString log = logText(*window);
        QVERIFY2(log.contains(
                     QStringLiteral("File %1 was not opened: it is a symbolic link to another user's file")
                         .arg(mine)),
                 qPrintable(log));
        // The user's own link to the same kind of file of their own opens.
        QCOMPARE(::chown(QFile::encodeName(theirs).constData(), ::geteuid(), ::getegid()), 0);
        window->handleOpenRecent(mine);
        // The current file is the link's own path, not the path it leads to.
        QCOMPARE(window->document()->filePath(), mine);
        QCOMPARE(modelOf(*window, "tableViewBlackList")->rowCount(), 1);
    }

    void namesFromFilesAreNotMarkup()
    {
        auto window = makeWindow();
        // A Linux file name cannot hold "/": the folder "<b>x<" makes the path read "<b>x</b>.xrl".
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("<b>x<")));
        // The part after the slash, b>.xrl, is the actual file name inside that folder.
        const QString file = path(QStringLiteral("<b>x</b>.xrl"));
        QVERIFY(window->savePolicy(file));
        QVERIFY(window->loadPolicy(file));
        QVERIFY(!window->loadPolicy(path(QStringLiteral("<i>gone</i>.xrl"))));
        const QString log = logText(*window);
        // The log is read back as text: had the path been taken as markup, the tags would be
        // missing from it and the search would fail.
        QVERIFY2(log.contains(QStringLiteral("File %1 saved successfuly").arg(file)), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("File %1 openned successfuly").arg(file)));
        QVERIFY(log.contains(QStringLiteral("<i>gone</i>.xrl failed to open")));
    }

    // A file name with a line break or an escape sequence is shown escaped in
    // the status log, as xrlctl shows it, and forges no line there.
    void namesFromFilesForgeNoLine()
    {
        auto window = makeWindow();
        const QString file = path(QStringLiteral("a\nCOM6: written and verified\x1b[2J.xrl"));
        // displayPath turns the line break into backslash n and the escape character into \x1b;
        // the next check spells this out so the log checks do not rest on the function alone.
        const QString shown = policy::displayPath(file);
        QVERIFY(shown.contains(QStringLiteral("a\\nCOM6: written and verified\\x1b[2J.xrl")));
        QVERIFY(window->savePolicy(file));
        QVERIFY(window->loadPolicy(file));
        // Removing the file makes the second load fail, so the saved, opened and failed messages
        // are all covered with the same name.
        QVERIFY(QFile::remove(file));
        QVERIFY(!window->loadPolicy(file));
        const QString log = logText(*window);
        QVERIFY2(log.contains(QStringLiteral("File %1 saved successfuly").arg(shown)), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("File %1 openned successfuly").arg(shown)), qPrintable(log));
        QVERIFY2(log.contains(QStringLiteral("File %1 failed to open").arg(shown)), qPrintable(log));
        // A raw line break in the name would start a log line with COM6 that lacks the rest of the
        // path. Each line holding COM6 must therefore hold the whole escaped path.
        for (const QString& line : log.split(QLatin1Char('\n')))
            QVERIFY2(!line.contains(QLatin1String("COM6")) || line.contains(shown), qPrintable(log));
        QVERIFY(!log.contains(QChar(0x1b)));
    }

    void startDirectoryFollowsSavesOnly()
    {
        // Declared ahead of the window because the chooser keeps a reference to it, so it has to
        // outlive the window.
        QStringList dirs;
        auto window = makeWindow();
        window->setFileChooser([&dirs](QWidget*, bool, const QString&, const QString& dir, const QString&) {
            dirs << dir;
            return QString();
        });
        QDir(m_dir.path()).mkpath(QStringLiteral("opened"));
        QDir(m_dir.path()).mkpath(QStringLiteral("saved"));
        const QString opened = path(QStringLiteral("opened/p.xrl"));
        const QString saved = path(QStringLiteral("saved/p.xrl"));
        QVERIFY(window->savePolicy(opened));
        // Saving has just recorded its folder; clearing it shows whether opening records one too.
        CQTConfigMgr::setOpenSavePath(QString());

        QVERIFY(window->loadPolicy(opened));
        QCOMPARE(CQTConfigMgr::openSavePath(), QString()); // opening remembers nothing
        window->handleSaveAs();
        // takeLast needs an entry to take, so each of these checks also relies on the chooser
        // having been called.
        QCOMPARE(dirs.takeLast(), opened); // a current file is the start

        // New drops the current file, and no save directory is remembered at this point, so the
        // dialog falls back to the home folder.
        window->handleNew();
        window->handleOpen();
        QCOMPARE(dirs.takeLast(), QDir::homePath());

        QVERIFY(window->savePolicy(saved));
        // The folder is remembered, not the file. After New, Save As therefore starts in that
        // folder, whereas above it started at the current file itself.
        QCOMPARE(CQTConfigMgr::openSavePath(), QFileInfo(saved).absolutePath());
        window->handleNew();
        window->handleSaveAs();
        QCOMPARE(dirs.takeLast(), QFileInfo(saved).absolutePath());
    }
};

XRL_UI_TEST_MAIN(TestPolicyFile)
#include "tst_policyfile.moc"
