// The installer's PATH editing (xrl-pathedit.exe's list logic): exactly the
// program folder's entry is added or taken out, and adding then removing
// gives back the value as it was, whatever its length or form.
#include "pathedit/pathlist.h"

#include <QtTest>

using namespace pathedit;

namespace {

// The list functions take wide strings while the rows and comparisons use QString; w() and q()
// convert at that border, and a round trip gives back the same text.
std::wstring w(const QString& s)
{
    return s.toStdWString();
}

QString q(const std::wstring& s)
{
    return QString::fromStdWString(s);
}

// A PATH of about 4,000 characters, as on an administrator's machine.
QString longPath()
{
    QStringList entries{QStringLiteral("C:\\Windows\\system32"), QStringLiteral("C:\\Windows"),
                        QStringLiteral("%SystemRoot%\\System32\\Wbem")};
    // Adds numbered entries until the joined text reaches 4,000 characters. The three fixed
    // entries make 57 characters, and the 74th added one takes the total from 3,989 to 4,043.
    for (int i = 0; entries.join(QLatin1Char(';')).size() < 4000; ++i)
        entries << QStringLiteral("C:\\Program Files\\Vendor %1\\Some Long Product Name\\bin").arg(i);
    return entries.join(QLatin1Char(';'));
}

// Has spaces and mixed case and no trailing backslash; the rows build their other spellings from
// this form.
const QString kDir = QStringLiteral("C:\\Program Files\\XRL Configuration Tool");

} // namespace

// Each test feeds plain strings to the list functions, so no real PATH is read or changed. The
// rows carry the rules: entries match as whole folders whatever their spelling, and everything
// that does not match keeps its exact text.
class TestPathList : public QObject
{
    Q_OBJECT
private slots:
    void addThenRemove_data();
    void addThenRemove();
    void alreadyThere_data();
    void alreadyThere();
    void removeOnly_data();
    void removeOnly();
    void folderProblems_data();
    void folderProblems();
};

void TestPathList::addThenRemove_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("added");
    // An empty value gets the folder alone, with no separator in front.
    QTest::newRow("no PATH yet") << QString() << kDir;
    QTest::newRow("a short PATH") << QStringLiteral("C:\\Windows\\system32;C:\\Windows")
                                  << QStringLiteral("C:\\Windows\\system32;C:\\Windows;") + kDir;
    // The empty entry at the end is kept and a separator of its own is added, hence the two
    // semicolons. Reusing the existing one would make the removal lose it.
    QTest::newRow("a PATH ending with a separator")
        << QStringLiteral("C:\\Windows;") << QStringLiteral("C:\\Windows;;") + kDir;
    QTest::newRow("a PATH with empty entries")
        << QStringLiteral("C:\\a;;C:\\b") << QStringLiteral("C:\\a;;C:\\b;") + kDir;
    QTest::newRow("a PATH of 4,000 characters") << longPath() << longPath() + QLatin1Char(';') + kDir;
    // The entry "... Tool Old" starts with the folder's whole name but is another folder, so a
    // match by prefix would wrongly take it as present.
    QTest::newRow("a folder that only begins like the program's")
        << kDir + QStringLiteral(" Old") << kDir + QStringLiteral(" Old;") + kDir;
}

void TestPathList::addThenRemove()
{
    QFETCH(QString, before);
    QFETCH(QString, added);
    const std::wstring withDir = withFolder(w(before), w(kDir));
    QCOMPARE(q(withDir), added);
    QVERIFY(containsFolder(withDir, w(kDir)));
    // Adding again changes nothing: no second entry.
    QCOMPARE(q(withFolder(withDir, w(kDir))), added);
    // The result must equal the starting value character for character, including empty entries
    // and a final separator.
    QCOMPARE(q(withoutFolder(withDir, w(kDir))), before);
}

void TestPathList::alreadyThere_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("the same") << QStringLiteral("C:\\Windows;") + kDir;
    QTest::newRow("other case") << QStringLiteral("C:\\Windows;c:\\program files\\xrl configuration tool");
    // Case, a final backslash, the direction of slashes and surrounding quotes are all ignored
    // when entries are compared.
    QTest::newRow("trailing backslash") << kDir + QStringLiteral("\\;C:\\Windows");
    QTest::newRow("forward slashes") << QStringLiteral("C:/Program Files/XRL Configuration Tool/");
    QTest::newRow("quoted") << QStringLiteral("C:\\Windows;\"") + kDir + QStringLiteral("\"");
}

void TestPathList::alreadyThere()
{
    QFETCH(QString, path);
    QVERIFY(containsFolder(w(path), w(kDir)));
    // A folder that is present in another spelling is left as written, neither added again nor
    // tidied up.
    QCOMPARE(q(withFolder(w(path), w(kDir))), path);
    // Removal has to recognise the same spellings as the search, or an entry could be found but
    // never taken out.
    QVERIFY(!containsFolder(withoutFolder(w(path), w(kDir)), w(kDir)));
}

void TestPathList::removeOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("after");
    QTest::newRow("in the middle") << QStringLiteral("C:\\a;") + kDir + QStringLiteral(";C:\\b") << kDir
                                   << QStringLiteral("C:\\a;C:\\b");
    QTest::newRow("first") << kDir + QStringLiteral(";C:\\a") << kDir << QStringLiteral("C:\\a");
    QTest::newRow("alone") << kDir << kDir << QString();
    // Every matching entry goes, each with one separator: of the folder, C:\a and the folder in
    // capitals with a backslash, only C:\a stays.
    QTest::newRow("twice, other case")
        << kDir + QStringLiteral(";C:\\a;") + kDir.toUpper() + QStringLiteral("\\") << kDir
        << QStringLiteral("C:\\a");
    QTest::newRow("the folder given with a trailing backslash")
        << QStringLiteral("C:\\a;") + kDir << kDir + QStringLiteral("\\") << QStringLiteral("C:\\a");
    QTest::newRow("a folder inside it stays")
        << QStringLiteral("C:\\a;") + kDir + QStringLiteral("\\bin") << kDir
        << QStringLiteral("C:\\a;") + kDir + QStringLiteral("\\bin");
    QTest::newRow("a root folder is not its own parent")
        << QStringLiteral("C:\\;C:\\Tools") << QStringLiteral("C:\\Tools") << QStringLiteral("C:\\");
    QTest::newRow("not there") << QStringLiteral("C:\\a;C:\\b") << kDir << QStringLiteral("C:\\a;C:\\b");
}

void TestPathList::removeOnly()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, after);
    QCOMPARE(q(withoutFolder(w(path), w(folder))), after);
}

void TestPathList::folderProblems_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("problem");
    // An empty problem means the folder is accepted; otherwise the column holds a piece of the
    // expected message.
    QTest::newRow("a plain folder") << kDir << QString();
    QTest::newRow("empty") << QString() << QStringLiteral("no folder");
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("no folder");
    // A semicolon separates entries, so this folder would be read back as two: C:\Tools and x.
    QTest::newRow("a semicolon") << QStringLiteral("C:\\Tools;x") << QStringLiteral("';'");
    // Windows uses percent signs to mark variables in PATH, so such a name could be expanded into
    // something else.
    QTest::newRow("a percent sign") << QStringLiteral("C:\\100%\\Tools") << QStringLiteral("'%'");
}

void TestPathList::folderProblems()
{
    QFETCH(QString, folder);
    QFETCH(QString, problem);
    const QString found = q(folderProblem(w(folder)));
    // The empty case needs its own comparison, since every string contains the empty one and the
    // check below would accept any message.
    if (problem.isEmpty())
        QCOMPARE(found, QString());
    else
        QVERIFY2(found.contains(problem), qPrintable(found));
}

QTEST_GUILESS_MAIN(TestPathList)
#include "tst_pathlist.moc"
