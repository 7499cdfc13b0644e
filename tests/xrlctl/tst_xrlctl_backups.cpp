// Backups that do not pile up: the newest N per device stay, and the one the
// audit trail names; xrlctl backups lists them newest first; restore --latest.

#include "xrlctltest.h"

#include "device/auditlog.h"
#include "device/backup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// The stems of `folder`'s backups of `port` (0: all), newest first, as listed.
QStringList stems(const QString& folder, int port = 0, const QString& trail = QString())
{
    // The order is backup::list's own, so a test that compares this list checks the order as well.
    // completeBaseName() drops only the last suffix, and a star marks the backup the trail names:
    // "COM5-20270101-100000*".
    QStringList names;
    for (const backup::Item& item : backup::list(folder, port, trail))
        names << QFileInfo(item.shownFile()).completeBaseName() +
                     (item.namedByTrail ? QStringLiteral("*") : QString());
    return names;
}

// A trail line of a write into COM<port> naming `backupFile` (none when empty).
QByteArray trailLine(int port, const QString& backupFile, const QString& reason = QString())
{
    // newEntry() supplies the fields not set here. The line break at the end is part of the
    // format: the trail holds one JSON object per line, so the results can simply be appended to
    // each other.
    audit::Entry entry = audit::newEntry();
    entry.id = audit::newId();
    entry.tool = QStringLiteral("xrlctl");
    entry.action = QStringLiteral("write");
    entry.port = port;
    entry.outcome = QStringLiteral("verified");
    entry.reason = reason;
    entry.backupPath = backupFile;
    return entry.toJsonLine() + '\n';
}

// Sets an environment variable for the programs a test starts, until it ends.
class EnvironmentValue
{
public:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does. The
    // destructor unsets the variable and does not bring back an earlier value.
    EnvironmentValue(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    ~EnvironmentValue() { qunsetenv(m_name); }

private:
    const char* m_name;
};

} // namespace

// The prune test calls backup::prune() directly on files it lays out itself; the other tests run
// xrlctl against a simulated device and then look at the backup folder, the trail and the device's
// memory. Functions ending in _data fill the table whose rows Qt Test feeds one by one to the test
// of the same name.
class TestXrlctlBackups : public XrlctlTest
{
    Q_OBJECT

private slots:
    void pruneKeepsNewestAndTheTrailsOwn_data()
    {
        // Backups (stems; each a .bin, those of COM5 a .xrl too), the trail's
        // lines ("port:stem", "port:" for an entry naming none; a number of
        // "filler" lines of COM6 after them, -1: as many bytes as put the
        // trail's last line across the boundary of the chunks it is read
        // back in), N, and what stays, newest first.
        QTest::addColumn<QStringList>("backups");
        QTest::addColumn<QStringList>("trail");
        QTest::addColumn<int>("filler");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QStringList>("staying");
        QTest::addColumn<QString>("keptByTrail");

        // From oldest to newest. The three of the same second differ only by their number, and the
        // one without a number is the first of them, so newest first ends with -3, -2, and the
        // plain stem.
        const QStringList five = {"COM5-20270101-100000", "COM5-20270101-100000-2", "COM5-20270101-100000-3",
                                  "COM5-20270102-080000", "COM5-20270103-070000"};
        QTest::newRow("newest-three-of-five-no-trail")
            << five << QStringList{} << 0 << 3
            << QStringList{"COM5-20270103-070000", "COM5-20270102-080000", "COM5-20270101-100000-3"}
            << QString();
        QTest::newRow("same-second-numbers-are-newer")
            << five << QStringList{} << 0 << 4
            << QStringList{"COM5-20270103-070000", "COM5-20270102-080000", "COM5-20270101-100000-3",
                           "COM5-20270101-100000-2"}
            << QString();
        // The named backup comes on top of N: with N = 2 the two newest stay and the oldest is the
        // third.
        QTest::newRow("trail-named-oldest-stays-beyond-n")
            << five << QStringList{"5:COM5-20270101-100000"} << 0 << 2
            << QStringList{"COM5-20270103-070000", "COM5-20270102-080000", "COM5-20270101-100000"}
            << "COM5-20270101-100000";
        // Only the last entry of COM5 counts. It names a backup that is among the two newest
        // anyway, so nothing is kept beyond N, keptByTrail is empty, and the backup named earlier
        // goes.
        QTest::newRow("trail-named-among-newest-keeps-n")
            << five << QStringList{"5:COM5-20270101-100000", "5:COM5-20270103-070000"} << 0 << 2
            << QStringList{"COM5-20270103-070000", "COM5-20270102-080000"} << QString();
        // The last COM5 entry names no backup, so the search goes on to the one before it, and -2
        // stays beside the single newest.
        QTest::newRow("entry-without-backup-leaves-the-earlier-named")
            << five << QStringList{"5:COM5-20270101-100000-2", "5:"} << 0 << 1
            << QStringList{"COM5-20270103-070000", "COM5-20270101-100000-2"} << "COM5-20270101-100000-2";
        QTest::newRow("named-far-back-in-a-long-trail")
            << five << QStringList{"5:COM5-20270101-100000"} << 1000 << 1
            << QStringList{"COM5-20270103-070000", "COM5-20270101-100000"} << "COM5-20270101-100000";
        QTest::newRow("named-line-across-a-chunk-boundary")
            << five << QStringList{"5:COM5-20270101-100000"} << -1 << 1
            << QStringList{"COM5-20270103-070000", "COM5-20270101-100000"} << "COM5-20270101-100000";
        // The entry's port decides, not the file's name: a COM6 entry that names a COM5 backup
        // does not keep it when COM5 is pruned.
        QTest::newRow("another-ports-entry-protects-nothing-here")
            << five << QStringList{"6:COM5-20270101-100000"} << 0 << 1 << QStringList{"COM5-20270103-070000"}
            << QString();
        // COM6's backup is older than both of COM5's and still stays, since N is counted for the
        // pruned port alone.
        QTest::newRow("other-ports-untouched")
            << QStringList{"COM5-20270101-100000", "COM5-20270102-100000", "COM6-20260101-100000"}
            << QStringList{} << 0 << 1 << QStringList{"COM5-20270102-100000", "COM6-20260101-100000"}
            << QString();
        // N = 0 means no limit, not "keep none".
        QTest::newRow("zero-keeps-every-one")
            << five << QStringList{} << 0 << 0
            << QStringList{"COM5-20270103-070000", "COM5-20270102-080000", "COM5-20270101-100000-3",
                           "COM5-20270101-100000-2", "COM5-20270101-100000"}
            << QString();
    }

    void pruneKeepsNewestAndTheTrailsOwn()
    {
        QFETCH(QStringList, backups);
        QFETCH(QStringList, trail);
        QFETCH(int, filler);
        QFETCH(int, keep);
        QFETCH(QStringList, staying);
        QFETCH(QString, keptByTrail);

        const QString folder = path(QStringLiteral("backups"));
        QVERIFY(QDir().mkpath(folder));
        for (const QString& stem : backups) {
            QVERIFY(writeBytes(folder + QLatin1Char('/') + stem + QStringLiteral(".bin"), erased()));
            if (stem.startsWith(QLatin1String("COM5-")))
                QVERIFY(writeBytes(folder + QLatin1Char('/') + stem + QStringLiteral(".xrl"), "{}"));
        }
        QByteArray lines;
        for (const QString& line : trail) {
            // "5:COM5-20270101-100000" gives port 5 and that stem; "5:" gives an empty stem, and
            // the entry then names no backup at all.
            const int colon = line.indexOf(QLatin1Char(':'));
            const QString stem = line.mid(colon + 1);
            lines += trailLine(line.left(colon).toInt(),
                               stem.isEmpty() ? QString()
                                              : folder + QLatin1Char('/') + stem + QStringLiteral(".bin"));
        }
        for (int i = 0; i < filler; ++i)
            lines += trailLine(6, folder + QStringLiteral("/COM6-20270101-000000.bin"));
        if (filler < 0) {
            // Two lines after the last one, so that 64 KiB from the end falls in its middle.
            const int last = lines.size() - lines.lastIndexOf('\n', lines.size() - 2) - 1;
            // Puts the point 64 KiB from the end half a line into the named one. With a last line
            // of 300 bytes the padding is 65386, and 65536 bytes from the end lies 150 bytes into
            // that line.
            const int padding = 64 * 1024 - last / 2;
            const int empty = trailLine(6, QString()).size();
            for (int i = 0; i < 2; ++i) {
                // Both lines together take exactly the padding, the second one getting the odd
                // byte. Each x in the reason adds one byte to the length of a line with an empty
                // reason.
                const int size = i == 0 ? padding / 2 : padding - padding / 2;
                lines += trailLine(6, QString(), QString(size - empty, QLatin1Char('x')));
            }
            const qint64 boundary = lines.size() - 64 * 1024;
            const int lastStart = lines.size() - padding - last;
            // Guards the arithmetic above: should the entry format change so that the boundary
            // misses the line, the row fails here and does not pass without testing anything.
            QVERIFY(lastStart < boundary && boundary < lastStart + last);
        }
        const QString trailFile = path(QStringLiteral("audit.jsonl"));
        QVERIFY(writeBytes(trailFile, lines));
        QVERIFY(QFile::setPermissions(trailFile, QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(filler <= 0 || lines.size() > 3 * 64 * 1024); // the named line lies chunks back

        QStringList removed;
        QString kept;
        QString error;
        QVERIFY2(backup::prune(folder, 5, keep, trailFile, removed, kept, error), qPrintable(error));
        QStringList remaining;
        // Listed for all ports, so the COM6 backup is seen too, and without the trail, so no stem
        // carries a star and the list compares directly with the row's.
        for (const QString& stem : stems(folder))
            remaining << stem;
        QCOMPARE(remaining, staying);
        // Compared by stem, so it does not matter which of the backup's two files prune() reports.
        QCOMPARE(kept.isEmpty() ? QString() : QFileInfo(kept).completeBaseName(), keptByTrail);
        // Both files of a backup go together: nothing is left half.
        for (const QString& file : removed)
            QVERIFY2(!QFileInfo::exists(file), qPrintable(file));
        // Two files per stem holds because the rows lose only COM5 backups, which have both. Three
        // staying of five means 2 gone stems and 4 removed files.
        const int goneStems = backups.size() - staying.size();
        QCOMPARE(removed.size(), 2 * goneStems);
        // Counts what is really in the folder, so a leftover that the listing does not show is
        // found too. In "other-ports-untouched" that is 2 files of COM5 and 1 of COM6.
        int files = 0;
        for (const QString& stem : staying)
            files += stem.startsWith(QLatin1String("COM5-")) ? 2 : 1;
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), files);
    }

    // Ten writes into one port leave N backups, newest first, the newest the
    // one the trail names for the last write.
    void writesKeepTheNewestN()
    {
        // The device starts with B and the first write is A, so each of the ten writes replaces a
        // policy that differs from the one written.
        SimDevice* sim = startSim(5, 4, imageOf(policyB()));
        QVERIFY(sim);
        const QString a = policyFile(QStringLiteral("a.xrl"), policyA());
        const QString b = policyFile(QStringLiteral("b.xrl"), policyB());
        // Must live until the listing below has run: that run reads the same variable and reports
        // it as "keep".
        const EnvironmentValue keep("XRL_BACKUP_KEEP", "3");
        QStringList images;
        for (int i = 0; i < 10; ++i) {
            const Run write = xrlctl({"write", i % 2 ? b : a, "--port", "5", "--json"});
            QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
            // The paths are noted as each write reports them; by the end the files of the first
            // seven are gone, and only the last three entries can match the listing.
            images << portResult(write.json(), "COM5").value("backup").toObject().value("image").toString();
        }
        QCOMPARE(QDir(backupsDir()).entryList(QDir::Files).size(), 3 * 2);

        const Run listed = xrlctl({"backups", "--port", "5", "--json"});
        QVERIFY2(listed.exitCode == 0, qPrintable(listed.describe()));
        const QJsonObject document = listed.json();
        QCOMPARE(document.value("keep").toInt(), 3);
        QStringList listedImages;
        for (const QJsonValue& item : document.value("backups").toArray()) {
            listedImages << item.toObject().value("imageFile").toString();
            QCOMPARE(item.toObject().value("port").toString(), QStringLiteral("COM5"));
        }
        // Newest first: the last three writes' backups, in reverse.
        QCOMPARE(listedImages, (QStringList{images.at(9), images.at(8), images.at(7)}));
        const QJsonArray items = document.value("backups").toArray();
        // The mark moves on with each recorded write, so the second newest, named by the write
        // before, no longer has it.
        QCOMPARE(items.at(0).toObject().value("namedByTrail").toBool(), true);
        QCOMPARE(items.at(1).toObject().value("namedByTrail").toBool(), false);

        // The text lists the same, newest first, one line each.
        const Run text = xrlctl({"backups"});
        QVERIFY2(text.exitCode == 0, qPrintable(text.describe()));
        const QList<QByteArray> lines = text.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        for (int i = 0; i < 3; ++i)
            QVERIFY2(lines.at(i + 1).contains(QFileInfo(images.at(9 - i)).fileName().toUtf8()),
                     qPrintable(text.describe()));
        QVERIFY2(lines.at(1).endsWith("named by the audit trail"), qPrintable(text.describe()));
    }

    // Writes the trail does not record (--no-audit) never push out the backup
    // it names for the port's last recorded write.
    void unrecordedWritesLeaveTheTrailsBackup()
    {
        QVERIFY(startSim(5, 4, imageOf(policyB())));
        const QString a = policyFile(QStringLiteral("a.xrl"), policyA());
        const QString b = policyFile(QStringLiteral("b.xrl"), policyB());
        const EnvironmentValue keep("XRL_BACKUP_KEEP", "2");
        const Run recorded = xrlctl({"write", a, "--port", "5", "--json"});
        QVERIFY2(recorded.exitCode == 0, qPrintable(recorded.describe()));
        const QString named =
            portResult(recorded.json(), "COM5").value("backup").toObject().value("image").toString();
        for (int i = 0; i < 4; ++i) {
            const Run write = xrlctl({"write", i % 2 ? a : b, "--port", "5", "--no-audit"});
            QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        }
        QVERIFY2(QFileInfo::exists(named), qPrintable(named));
        const QStringList listed = stems(backupsDir(), 5, auditFile());
        // Five backups were made with a limit of 2: the two newest stay, and the named one, the
        // oldest of all, is the third and therefore last.
        QCOMPARE(listed.size(), 3);
        QCOMPARE(listed.last(), QFileInfo(named).completeBaseName() + QStringLiteral("*"));
    }

    void restoreLatest_data()
    {
        // Appended to "restore --latest". Exit code 2 stands for a usage error, 1 for a request
        // that is well formed but fails.
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("said"); // on stderr, or empty

        QTest::newRow("restores-the-newest") << QStringList{"--port", "5"} << 0 << QString();
        QTest::newRow("two-ports-usage") << QStringList{"--port", "5,6"} << 2 << "takes one port";
        QTest::newRow("with-a-file-usage") << QStringList{"b.bin", "--port", "5"} << 2 << "takes no backup";
        QTest::newRow("port-without-backups") << QStringList{"--port", "6"} << 1 << "No backup of COM6";
    }

    void restoreLatest()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, exitCode);
        QFETCH(QString, said);

        // COM5 held B; A and then B were written: its newest backup holds A, the older one B.
        SimDevice* five = startSim(5, 4, imageOf(policyB()));
        QVERIFY(five);
        // COM6 is present and holds a policy, so the row for it can fail only for want of a
        // backup, not for want of a port.
        QVERIFY(startSim(6, 4, imageOf(policyB())));
        const QString a = policyFile(QStringLiteral("a.xrl"), policyA());
        const QString b = policyFile(QStringLiteral("b.xrl"), policyB());
        for (const QString& file : {a, b}) {
            const Run write = xrlctl({"write", file, "--port", "5"});
            QVERIFY2(write.exitCode == 0, qPrintable(write.describe()));
        }
        QCOMPARE(five->policyBlock(), imageOf(policyB()));
        // Taken before the restore, so that the checks at the end do not depend on what the
        // restore itself leaves in the folder.
        const QList<backup::Item> before = backup::list(backupsDir(), 5);
        QCOMPARE(before.size(), 2);
        QCOMPARE(readBytes(before.first().imageFile), imageOf(policyA()));

        const Run restore = xrlctl(QStringList{"restore", "--latest"} + extra);
        QVERIFY2(restore.exitCode == exitCode, qPrintable(restore.describe()));
        if (!said.isEmpty())
            QVERIFY2(restore.err.contains(said.toUtf8()), qPrintable(restore.describe()));
        if (exitCode != 0) {
            QCOMPARE(five->policyBlock(), imageOf(policyB()));
            return;
        }
        QCOMPARE(five->policyBlock(), imageOf(policyA()));
        const QList<audit::Entry> entries = audit::readAll(auditFile());
        // The two writes and the restore. The last entry must name the very image that was newest
        // beforehand.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.last().action, QStringLiteral("restore"));
        QCOMPARE(entries.last().outcome, QStringLiteral("verified"));
        QCOMPARE(entries.last().file, before.first().imageFile);
    }
};

// Runs the tests without a GUI application. The .moc file has to be included below because the
// class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestXrlctlBackups)
#include "tst_xrlctl_backups.moc"
