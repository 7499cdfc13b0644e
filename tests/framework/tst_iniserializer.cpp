// The INI serializer: key composition, loading by group and the ".bak" copy.
#include "iniserializer.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A file that can't be opened reads as empty, so two missing files would compare equal. Tests that
// compare the file with its backup this way first check that the file contains the expected text.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content. QFile closes on return, so the text is on disk before a serializer
// opens it. A failing QVERIFY here leaves only this helper: the test is marked failed, but the
// calling function runs on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Every test that touches files makes its own QTemporaryDir, so no file carries over from one test
// or data row to the next. The directory is declared before the serializer and therefore outlives
// it, which leaves the destructor's last sync a place to write.
class tst_INISerializer : public QObject
{
    Q_OBJECT

private slots:
    void baseStoresNothing();
    void composedKey();
    void loadTakesOneGroup_data();
    void loadTakesOneGroup();
    void noFileNoBackupUntilSync();
    void openingBackupNeverOverwrites();
    void syncRefreshesBackup();
    void fileAndBackupAreOwnerOnly();
    void destructorRemovesBackup();
    void valueAndGroups();
    void defaultConstructorUsesUserFile();
};

void tst_INISerializer::baseStoresNothing()
{
    CQTAbstractSerializer base;
    QStringList keys;
    QList<QVariant*> values;
    // Loading from the base class succeeds with nothing found, whereas saving reports -1, so a
    // caller can tell that the value was not kept.
    QCOMPARE(base.load("config", "main", keys, values), 0);
    QVERIFY(keys.isEmpty() && values.isEmpty());
    QCOMPARE(base.save("config", "main", "k", 1), -1);
    QVERIFY(!base.value("config", "main", "k").isValid());
    const SerializerGroup group("config", "main");
    QVERIFY(!base.containsGroup(&group));
}

void tst_INISerializer::composedKey()
{
    // QSettings takes the part before the slash as the section, so this key lands under
    // [config_main] as general.device_com. The dot is plain text within the key.
    QCOMPARE(INISerializer::composeKey("config", "main", "general.device_com"),
             QStringLiteral("config_main/general.device_com"));
}

void tst_INISerializer::loadTakesOneGroup_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("values");
    QTest::newRow("value-as-text") << QByteArray("[config_main]\ngeneral.device_com=9\n")
                                   << QStringList{"general.device_com"} << QStringList{"9"};
    // config_main_x begins with the wanted section's name, so matching by bare prefix would
    // wrongly bring in d. Only c may come back.
    QTest::newRow("other-sections-ignored")
        << QByteArray("[config_other]\na=1\n[General]\nb=2\n[config_main]\nc=3\n[config_main_x]\nd=4\n")
        << QStringList{"c"} << QStringList{"3"};
    // Section names must match in case: neither spelling counts as config_main, and the load still
    // returns 0 with empty lists.
    QTest::newRow("section-case-differs")
        << QByteArray("[Config_Main]\ngeneral.device_com=7\n[CONFIG_MAIN]\nx=1\n") << QStringList()
        << QStringList();
    QTest::newRow("empty-file") << QByteArray() << QStringList() << QStringList();
}

void tst_INISerializer::loadTakesOneGroup()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, keys);
    QFETCH(QStringList, values);
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    writeFile(path, ini);
    INISerializer serializer(path);
    QStringList loadedKeys;
    QList<QVariant*> loadedValues;
    QCOMPARE(serializer.load("config", "main", loadedKeys, loadedValues), 0);
    QStringList texts;
    // The loaded QVariants are heap objects that the caller must delete, so their texts are copied
    // out first.
    for (QVariant* v : qAsConst(loadedValues))
        texts << v->toString();
    // qDeleteAll frees the values but leaves the dangling pointers in the list. Its size can still
    // be compared below, but its elements must not be read any more.
    qDeleteAll(loadedValues);
    QCOMPARE(loadedKeys, keys);
    QCOMPARE(texts, values);
    QCOMPARE(loadedValues.size(), loadedKeys.size());
}

void tst_INISerializer::noFileNoBackupUntilSync()
{
    QTemporaryDir dir;
    // The sub directory does not exist yet; the file can appear only if syncing creates it.
    const QString path = dir.filePath("sub/user.ini");
    INISerializer serializer(path);
    QStringList keys;
    QList<QVariant*> values;
    QCOMPARE(serializer.load("config", "main", keys, values), 0);
    QVERIFY(keys.isEmpty());
    QVERIFY(!QFile::exists(path + ".bak"));
    QCOMPARE(serializer.save("config", "main", "general.device_com", 7), 0);
    // A save that returned 0 has only changed the value in memory; the file appears with sync().
    QVERIFY(!QFile::exists(path));
    serializer.sync();
    QVERIFY(readAll(path).contains("[config_main]\ngeneral.device_com=7"));
    QCOMPARE(readAll(path + ".bak"), readAll(path));
}

void tst_INISerializer::openingBackupNeverOverwrites()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    writeFile(path, "[config_main]\na=1\n");
    {
        // Opening a file that has no backup yet copies it to ".bak" at once, before any save or
        // sync.
        std::unique_ptr<INISerializer> fresh = std::make_unique<INISerializer>(path);
        QCOMPARE(readAll(path + ".bak"), QByteArray("[config_main]\na=1\n"));
        // Keep the backup past the destructor to see the next opening leave it alone.
        QFile::copy(path + ".bak", path + ".keep");
    }
    // The first serializer's destructor has removed its ".bak" by now, which matters because
    // QFile::rename refuses to replace an existing file.
    QFile::rename(path + ".keep", path + ".bak");
    // File and backup now differ, a=2 against a=1, so a copy made on opening would show in the
    // backup.
    writeFile(path, "[config_main]\na=2\n");
    INISerializer second(path);
    QCOMPARE(readAll(path + ".bak"), QByteArray("[config_main]\na=1\n"));
}

void tst_INISerializer::syncRefreshesBackup()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    writeFile(path, "[config_main]\na=1\n");
    // Text that could not have come from the settings file shows whether the backup was left alone
    // on opening and replaced on sync.
    writeFile(path + ".bak", "old backup");
    INISerializer serializer(path);
    QCOMPARE(readAll(path + ".bak"), QByteArray("old backup"));
    serializer.save("config", "main", "b", "text");
    serializer.sync();
    QVERIFY(readAll(path).contains("b=text"));
    QCOMPARE(readAll(path + ".bak"), readAll(path));
}

void tst_INISerializer::fileAndBackupAreOwnerOnly()
{
    // Made readable by all, as a umask of 022 and QSettings leave a new file.
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    writeFile(path, "[general_main]\nsql_password=secret\n");
    const QFileDevice::Permissions everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(path, everyone));
    INISerializer serializer(path);
    serializer.save("general", "main", "sql_user", "xrltool");
    serializer.sync();
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask holds every group and other bit, so a single one left on either file fails the
    // test. The owner's read bit is checked separately, since a file with no permissions at all
    // would pass the mask.
    for (const QString& file : {path, path + ".bak"}) {
        QVERIFY2(QFile::exists(file), qPrintable(file));
        QVERIFY2((QFile::permissions(file) & others) == 0, qPrintable(file));
        QVERIFY2(QFile::permissions(file) & QFileDevice::ReadOwner, qPrintable(file));
    }
}

void tst_INISerializer::destructorRemovesBackup()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    {
        INISerializer serializer(path);
        serializer.save("config", "main", "a", 5);
        QVERIFY(!QFile::exists(path));
    }
    // The destructor syncs pending values before it drops the backup.
    QVERIFY(readAll(path).contains("a=5"));
    QVERIFY(!QFile::exists(path + ".bak"));
}

void tst_INISerializer::valueAndGroups()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("user.ini");
    writeFile(path, "[config_main]\na=1\nb=2\n[config_other]\nc=3\n");
    INISerializer serializer(path);
    QCOMPARE(serializer.value("config", "main", "b").toString(), QStringLiteral("2"));
    QVERIFY(!serializer.value("config", "main", "missing").isValid());
    const SerializerGroup main("config", "main");
    // Differs from the stored section only in the capital C, so finding it would mean that case is
    // ignored.
    const SerializerGroup upper("Config", "main");
    QVERIFY(serializer.containsGroup(&main));
    QVERIFY(!serializer.containsGroup(&upper));
    QVERIFY(!serializer.containsGroup(nullptr));
    // An empty key list removes nothing, not the whole group.
    serializer.removeGroup(&main, {});
    QVERIFY(serializer.containsGroup(&main));
    // One listed key is enough to drop the whole section: b goes too, although only a is named.
    // The neighbouring config_other section must survive.
    serializer.removeGroup(&main, {"a"});
    serializer.sync();
    QVERIFY(!serializer.containsGroup(&main));
    const QByteArray after = readAll(path);
    QVERIFY(!after.contains("a=1") && !after.contains("b=2"));
    QVERIFY(after.contains("[config_other]\nc=3"));
}

void tst_INISerializer::defaultConstructorUsesUserFile()
{
    QTemporaryDir dir;
    // The path and both names apply to the whole process and must be set before the serializer is
    // constructed, because the default file name is built from them: organization as directory,
    // application as file name. They stay set afterwards; the other tests pass explicit paths.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setOrganizationName("Norvane");
    QCoreApplication::setApplicationName("XRL Configuration Tool");
    INISerializer serializer;
    QCOMPARE(serializer.fileName(), dir.filePath("Norvane/XRL Configuration Tool.ini"));
    serializer.save("config", "main", "general.device_com", 4);
    serializer.sync();
    QVERIFY(readAll(serializer.fileName()).contains("general.device_com=4"));
}

QTEST_GUILESS_MAIN(tst_INISerializer)
#include "tst_iniserializer.moc"
