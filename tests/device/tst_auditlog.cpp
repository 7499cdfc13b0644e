/*
 * Tests the audit trail on real files in a temporary folder: entries are built, appended with
 * audit::append and read back through audit::readAll or audit::Reader, or as raw bytes where the
 * exact content matters. sample() supplies a filled entry that tests alter, often marking its
 * reason to recognise it later. Tests use separate files below m_dir, so one does not see the
 * entries of another. Some change the umask or the file-size limit, which hold for the whole
 * process, and restore them before checking the outcome, because a failed QTest check leaves the
 * function at once.
 */
#include "device/auditlog.h"
#include "platform/clocktext.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The audit trail: one JSON line per write, appended owner-only and whole,
// read back with lines that are not entries skipped.
class tst_AuditLog : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and removes the folder with everything in it when
    // destroyed.
    QTemporaryDir m_dir;

    // The quotes in the backup path and the line break in the reason must be escaped in JSON, or
    // the entry would not stay on one line. The id is left as newEntry() gives it.
    static audit::Entry sample()
    {
        audit::Entry entry = audit::newEntry();
        entry.tool = QStringLiteral("xrlctl");
        entry.action = QStringLiteral("restore");
        entry.port = 12;
        entry.channelCount = 8;
        entry.imageSha256 = QByteArray(64, 'a');
        entry.beforeSha256 = QByteArray(64, 'b');
        entry.backupPath = QStringLiteral("/home/u/backups/COM12 \"1\".bin");
        entry.outcome = QStringLiteral("failed");
        entry.reason = QStringLiteral("COM port read failed by timeout\nsecond line");
        return entry;
    }

    // A failed QCOMPARE returns only from this helper: the test is marked as failed, but its
    // caller goes on. The id is not compared here.
    static void compareEntries(const audit::Entry& a, const audit::Entry& b)
    {
        QCOMPARE(a.time, b.time);
        QCOMPARE(a.user, b.user);
        QCOMPARE(a.host, b.host);
        QCOMPARE(a.tool, b.tool);
        QCOMPARE(a.action, b.action);
        QCOMPARE(a.port, b.port);
        QCOMPARE(a.channelCount, b.channelCount);
        QCOMPARE(a.imageSha256, b.imageSha256);
        QCOMPARE(a.beforeSha256, b.beforeSha256);
        QCOMPARE(a.backupPath, b.backupPath);
        QCOMPARE(a.outcome, b.outcome);
        QCOMPARE(a.reason, b.reason);
    }

    // A file that cannot be opened gives the same empty array as a file without content.
    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat info = {};
        // The mask drops the file type and keeps the permission, set-id and sticky bits. A failed
        // stat gives mode_t(-1), which no masked mode can equal, so a missing file fails the
        // comparison.
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // First of all: the first times a process formats, on many threads at
    // once, as concurrent writes on 32 ports do. Each thread's entry keeps its
    // own time, to the millisecond, and so does the backup name of it.
    void timesFormattedOnManyThreadsAtOnce()
    {
        constexpr int kThreads = 32;
        constexpr int kEach = 20;
        // Starts just before a new year, and steps of 1001 ms change the milliseconds each time:
        // entry 0 is 23:59:58.007, entry 1 is 23:59:59.008, and entry 2 is already 00:00:00.009 on
        // 1 January 2027.
        const qint64 base = QDateTime(QDate(2026, 12, 31), QTime(23, 59, 58, 7), Qt::UTC).toMSecsSinceEpoch();
        // Sized before the threads start, so nothing reallocates under them. Thread t writes only
        // slots t * 20 to t * 20 + 19, which is why no lock is needed.
        std::vector<QByteArray> lines(size_t(kThreads * kEach));
        std::vector<QString> names(size_t(kThreads * kEach));
        std::atomic<int> waiting{kThreads};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, base, &lines, &names, &waiting]() {
                // Behind a barrier, so that the first formatting of all of them overlaps.
                waiting.fetch_sub(1);
                while (waiting.load() > 0)
                    std::this_thread::yield();
                for (int i = 0; i < kEach; ++i) {
                    const size_t n = size_t(t * kEach + i);
                    audit::Entry entry;
                    entry.time = QDateTime::fromMSecsSinceEpoch(base + qint64(n) * 1001, Qt::UTC);
                    entry.outcome = QStringLiteral("verified");
                    lines[n] = entry.toJsonLine();
                    // The backup name uses local time while the JSON line uses UTC, so both ways
                    // of formatting run at once.
                    names[n] = clocktext::localCompact(base + qint64(n) * 1001);
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        // Checked only after the join: a failed QTest macro returns from the function it stands
        // in, which inside a thread would be just the lambda.
        for (size_t n = 0; n < lines.size(); ++n) {
            const QDateTime expected = QDateTime::fromMSecsSinceEpoch(base + qint64(n) * 1001, Qt::UTC);
            const QJsonObject object = QJsonDocument::fromJson(lines[n]).object();
            QCOMPARE(object.value("time").toString(), expected.toString(Qt::ISODateWithMs));
            QCOMPARE(names[n], expected.toLocalTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
            audit::Entry back;
            QVERIFY2(audit::Entry::fromJsonLine(lines[n], back), lines[n].constData());
            QCOMPARE(back.time, expected);
        }
    }

    // The digits of a time, against Qt's own formatting of the same moment.
    void timeTexts_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("utc");
        // Every field below the year has a leading zero here, so a missing pad shows in each of
        // them.
        QTest::newRow("milliseconds-with-zeros")
            << QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 9), Qt::UTC) << "2026-03-04T05:06:07.009Z";
        QTest::newRow("leap-day") << QDateTime(QDate(2028, 2, 29), QTime(23, 59, 59, 999), Qt::UTC)
                                  << "2028-02-29T23:59:59.999Z";
        QTest::newRow("epoch") << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC) << "1970-01-01T00:00:00.000Z";
        // This moment is -500 ms. Plain integer division would round it to second 0, but the right
        // split is second -1 plus 500 ms.
        QTest::newRow("before-the-epoch")
            << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC) << "1969-12-31T23:59:59.500Z";
        // 01:00 at two hours ahead of UTC is 23:00 of the day before, so the date has to change
        // along with the hour.
        QTest::newRow("offset-given-in-utc")
            << QDateTime(QDate(2026, 3, 4), QTime(1, 0), Qt::OffsetFromUTC, 2 * 3600)
            << "2026-03-03T23:00:00.000Z";
    }

    void timeTexts()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, utc);
        QCOMPARE(clocktext::utcWithMs(time.toMSecsSinceEpoch()), utc);
        // The expected local text comes from Qt rather than a fixed string, so the test holds in
        // whatever time zone it runs.
        QCOMPARE(clocktext::localCompact(time.toMSecsSinceEpoch()),
                 time.toLocalTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
    }

    // A disk that cannot take the entry (a file-size limit stands in for a
    // full disk: past it write() fails with EFBIG): append says why and the
    // trail is left as it was, with no torn line for the next entry to follow.
    void appendTheDiskCannotTakeLeavesNoTornLine_data()
    {
        QTest::addColumn<int>("room"); // bytes the limit leaves after the trail's end
        QTest::newRow("no-room-at-all") << 0;
        // The two hashes of sample() alone take 128 characters, so 50 bytes can hold no more than
        // the beginning of the line.
        QTest::newRow("room-for-part-of-the-entry") << 50;
    }

    void appendTheDiskCannotTakeLeavesNoTornLine()
    {
        QFETCH(int, room);
        const QString path = m_dir.filePath(QStringLiteral("full-%1/audit.jsonl").arg(room));
        QString reason;
        audit::Entry first = sample();
        first.reason = QStringLiteral("first");
        QVERIFY2(audit::append(first, reason, path), qPrintable(reason));
        // The trail as it was, both to work out the limit and to compare with afterwards.
        const QByteArray before = contentOf(path);

        audit::Entry lost = sample();
        lost.reason = QStringLiteral("lost");
        struct rlimit old = {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // write() fail with EFBIG, the error append has to report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = old;
        // Only the soft limit is lowered, since a lowered hard limit could not be raised again
        // without privileges. With room 50, a write can put down 50 bytes before the next one
        // fails, and append must take that part back.
        limit.rlim_cur = rlim_t(before.size() + room);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // The result is kept and the limit lifted before anything is checked; a check failing in
        // between would leave the limit in force for the tests that follow.
        const bool appended = audit::append(lost, reason, path);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!appended);
        // The reason must carry the system's own error text and, below, the path of the trail.
        QVERIFY2(reason.contains(QString::fromLocal8Bit(std::strerror(EFBIG))), qPrintable(reason));
        QVERIFY2(reason.contains(path), qPrintable(reason));
        QCOMPARE(contentOf(path), before);

        audit::Entry next = sample();
        next.reason = QStringLiteral("next");
        QVERIFY2(audit::append(next, reason, path), qPrintable(reason));
        // The next entry must follow the first directly: two entries, and no damaged line between
        // them to hint at the lost one.
        audit::Reader reader(path);
        QVERIFY(reader.open(reason));
        QStringList reasons;
        audit::Entry entry;
        while (reader.next(entry))
            reasons << entry.reason;
        QCOMPARE(reasons, (QStringList{"first", "next"}));
        QVERIFY(reader.damagedLines().isEmpty());
    }

    void lineHasTheStableFieldNames()
    {
        audit::Entry entry = sample();
        entry.time = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
        const QByteArray line = entry.toJsonLine();
        // The reason of sample() has a line break in it, which must come out escaped.
        QVERIFY(!line.contains('\n'));
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        QStringList keys = object.keys();
        keys.sort();
        // The whole list is compared, so an added field fails just as a renamed or dropped one
        // does. The names are not all those of the members: backupPath is written as "backup".
        QCOMPARE(keys, (QStringList{"action", "afterSha256", "backup", "beforeSha256", "channelCount", "host", "id",
                                    "imageSha256", "outcome", "port", "reason", "time", "tool", "user"}));
        QCOMPARE(object.value("time").toString(), QStringLiteral("2026-03-04T05:06:07.089Z"));
        // The port is the number 12 in the entry but the text "COM12" in the file.
        QCOMPARE(object.value("port").toString(), QStringLiteral("COM12"));
        QCOMPARE(object.value("channelCount").toInt(), 8);
        QCOMPARE(object.value("backup").toString(), entry.backupPath);
    }

    void timeIsWrittenInUtc()
    {
        audit::Entry entry = sample();
        // Noon at two hours ahead of UTC has to be written as 10:00 with a Z.
        entry.time = QDateTime(QDate(2026, 3, 4), QTime(12, 0), Qt::OffsetFromUTC, 2 * 3600);
        const QJsonObject object = QJsonDocument::fromJson(entry.toJsonLine()).object();
        QCOMPARE(object.value("time").toString(), QStringLiteral("2026-03-04T10:00:00.000Z"));
    }

    void unknownValuesAreNull()
    {
        audit::Entry entry = sample();
        // A port of 0 and a channel count of -1 mean unknown in an entry. Both become null in the
        // file.
        entry.port = 0;
        entry.channelCount = -1;
        const QJsonObject object = QJsonDocument::fromJson(entry.toJsonLine()).object();
        QVERIFY(object.value("port").isNull());
        QVERIFY(object.value("channelCount").isNull());
        audit::Entry back;
        QVERIFY(audit::Entry::fromJsonLine(entry.toJsonLine(), back));
        QCOMPARE(back.port, 0);
        // Reading null as a plain number would give 0, so the reader has to turn it back into -1.
        QCOMPARE(back.channelCount, -1);
    }

    void newEntryNamesWhoAndWhen()
    {
        // The entry's time must lie between this moment and a second one taken after it, which
        // needs no fixed clock.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const audit::Entry entry = audit::newEntry();
        QVERIFY(!entry.user.isEmpty());
        QVERIFY(!entry.host.isEmpty());
        QCOMPARE(entry.time.timeSpec(), Qt::UTC);
        QVERIFY(entry.time >= before && entry.time <= QDateTime::currentDateTimeUtc());
    }

    void appendReadRoundTrip()
    {
        const QString path = m_dir.filePath(QStringLiteral("round/audit.jsonl"));
        const audit::Entry first = sample();
        audit::Entry second = audit::newEntry();
        second.tool = QStringLiteral("window");
        second.action = QStringLiteral("write");
        second.port = 5;
        second.outcome = QStringLiteral("verified");
        QString reason;
        QVERIFY2(audit::append(first, reason, path), qPrintable(reason));
        const QByteArray afterFirst = contentOf(path);
        QVERIFY2(audit::append(second, reason, path), qPrintable(reason));

        // Appended, never rewritten: the first line is still there as it was.
        const QByteArray content = contentOf(path);
        QVERIFY(content.startsWith(afterFirst));
        // Two entries, two line breaks: the one inside the first entry's reason must not count as
        // a third.
        QCOMPARE(content.count('\n'), 2);
        const QList<audit::Entry> entries = audit::readAll(path);
        QCOMPARE(entries.size(), 2);
        compareEntries(entries.at(0), first);
        compareEntries(entries.at(1), second);
    }

    void defaultPathFollowsXdgDataHome_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::addColumn<QString>("folder");
        QTest::newRow("absolute-xdg-data-home") << "/x/data"
                                                << "/x/data/xrl-config-tool";
        QTest::newRow("unset") << "" << QDir::homePath() + "/.local/share/xrl-config-tool";
        // The XDG rules accept only absolute paths, so a relative value falls back to the same
        // folder as an unset one.
        QTest::newRow("relative-is-ignored")
            << "rel/data" << QDir::homePath() + "/.local/share/xrl-config-tool";
    }
    void defaultPathFollowsXdgDataHome()
    {
        QFETCH(QString, dataHome);
        QFETCH(QString, folder);
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        // An empty dataHome removes the variable instead of setting it to an empty value.
        if (dataHome.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
        // Both paths are taken while the variable is set and compared only once it has been put
        // back, so a failing row does not leave its value to the next.
        const QString dataFolder = audit::dataFolder();
        const QString file = audit::auditFilePath();
        qputenv("XDG_DATA_HOME", old);
        QCOMPARE(dataFolder, folder);
        QCOMPARE(file, folder + "/audit.jsonl");
    }

    void folderAndFileAreOwnerOnly()
    {
        const QString dataHome = m_dir.filePath(QStringLiteral("xdg/data"));
        const QByteArray oldHome = qgetenv("XDG_DATA_HOME");
        // append is called without a path below and works out the default one, which leads into
        // the temporary folder only while this variable is set.
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
        // With no umask to narrow them, the modes are the tool's own choice.
        const mode_t oldMask = ::umask(0);
        QString reason;
        const bool appended = audit::append(sample(), reason);
        ::umask(oldMask);
        // Asked for before the variable is put back, since both paths are derived from it.
        const QString folder = audit::dataFolder();
        const QString file = audit::auditFilePath();
        qputenv("XDG_DATA_HOME", oldHome);

        QVERIFY2(appended, qPrintable(reason));
        QCOMPARE(QFileInfo(file).absolutePath(), dataHome + "/xrl-config-tool");
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(dataHome), mode_t(0700)); // created on the way
        QCOMPARE(modeOf(file), mode_t(0600));
        QCOMPARE(audit::readAll(file).size(), 1);
    }

    void refusedFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("symbolic-link") << "link"
                                       << "symbolic link";
        QTest::newRow("another-users-file") << "owner"
                                            << "belongs to another user";
        QTest::newRow("folder") << "folder"
                                << "";
        QTest::newRow("fifo-without-reader") << "fifo"
                                             << "";
    }
    // Puts something unfit in the trail's place, then expects append to refuse with a reason,
    // canAppend to give the very same reason, and the existing content to stay as it was.
    void refusedFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString folder = m_dir.filePath(QStringLiteral("refused-") + kind);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/audit.jsonl");
        const QString target = folder + QStringLiteral("/target");
        QByteArray targetContent = "untouched\n";
        if (kind == "link") {
            QFile file(target);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(targetContent);
            file.close();
            QVERIFY(QFile::link(target, path));
        } else if (kind == "owner") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(targetContent);
            file.close();
            // Picks a user id that differs from the one the test runs as, or the file would still
            // be its own.
            const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
            // A group of -1 leaves the group as it is. Without the right to give files away only
            // this row is skipped.
            if (::chown(QFile::encodeName(path).constData(), other, gid_t(-1)) != 0)
                QSKIP("giving a file to another user needs root");
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "fifo") {
            // Opening a FIFO for writing alone normally waits until someone reads from it. Nobody
            // does here, so the test ends only if append does not wait.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }

        QString why;
        QVERIFY(!audit::append(sample(), why, path));
        QVERIFY2(!why.isEmpty() && why.contains(reason), qPrintable(why));
        // The check a write makes before it touches a device says the same.
        QString before;
        QVERIFY(!audit::canAppend(before, path));
        QCOMPARE(before, why);
        // The link's target must not have been written through the link, nor the other user's file
        // added to.
        if (kind == "link")
            QCOMPARE(contentOf(target), targetContent);
        if (kind == "owner")
            QCOMPARE(contentOf(path), targetContent);
    }

    // Writers on several threads at once: every line arrives whole, none is lost.
    void concurrentAppendsStayWhole()
    {
        const QString path = m_dir.filePath(QStringLiteral("concurrent/audit.jsonl"));
        constexpr int kThreads = 8;
        constexpr int kEntriesEach = 40;
        // Long lines make a torn or interleaved write likely if appends were not whole.
        const QString padding(3000, QLatin1Char('p'));
        std::vector<std::thread> threads;
        // One counter for each thread, so that they can count without a lock; the main thread
        // checks them after the join.
        std::vector<int> failures(kThreads, 0);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &path, &padding, &failures]() {
                for (int i = 0; i < kEntriesEach; ++i) {
                    audit::Entry entry = audit::newEntry();
                    entry.tool = QStringLiteral("xrlctl");
                    entry.action = QStringLiteral("write");
                    // Ports start at 1 because 0 would mean an unknown port.
                    entry.port = t + 1;
                    entry.outcome = QStringLiteral("verified");
                    // The first word, such as "3-17" for entry 17 of thread 3, is unique to the
                    // entry and identifies it below.
                    entry.reason = QStringLiteral("%1-%2 ").arg(t).arg(i) + padding;
                    QString reason;
                    if (!audit::append(entry, reason, path))
                        ++failures[size_t(t)];
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t)
            QCOMPARE(failures[size_t(t)], 0);

        const QList<QByteArray> lines = contentOf(path).split('\n');
        // Splitting after a final line break yields one more, empty part: 8 threads with 40
        // entries each make 320 lines and 321 parts.
        QCOMPARE(lines.size(), kThreads * kEntriesEach + 1);
        QVERIFY(lines.last().isEmpty());
        QSet<QString> seen;
        for (int n = 0; n < lines.size() - 1; ++n) {
            audit::Entry entry;
            // Only the first 80 characters go into a failure message, as a line has over 3000.
            QVERIFY2(audit::Entry::fromJsonLine(lines.at(n), entry), lines.at(n).left(80).constData());
            // The padding ends the reason, so finding it complete shows that the line's tail
            // belongs to its head.
            QVERIFY(entry.reason.endsWith(padding));
            seen.insert(entry.reason.section(QLatin1Char(' '), 0, 0));
        }
        // The set drops repeats, so 320 different words out of 320 lines mean that no entry was
        // lost and none written twice.
        QCOMPARE(seen.size(), kThreads * kEntriesEach);
        QCOMPARE(audit::readAll(path).size(), kThreads * kEntriesEach);
    }

    // Writers of one process queued behind another program's lock: once
    // stopped, every one of them gives up (the one at the lock and those
    // queued behind it), nothing is written, and the next writer gets in
    // once the lock is free.
    void stoppedWritersQueuedBehindAHeldLockAllGiveUp()
    {
        const QString path = m_dir.filePath(QStringLiteral("queued/audit.jsonl"));
        QString reason;
        // The open below does not create the file, so this call has to leave the folder and the
        // trail in place. It must add no content, as the later check for an empty file shows.
        QVERIFY2(audit::canAppend(reason, path), qPrintable(reason));
        const int holder = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
        QVERIFY(holder >= 0);
        // An flock lock belongs to one opening of a file, so this one blocks the threads' own
        // descriptors just as another program's would. Closing holder frees it.
        QCOMPARE(::flock(holder, LOCK_EX), 0);

        constexpr int kThreads = 8;
        // True from the start, so the writers are told to stop the first time they ask and the
        // test depends on no timing.
        std::atomic<bool> stopped{true};
        std::vector<QString> reasons(kThreads);
        // -1 stays for a thread that never got as far as appendLine; 0 is a refusal and 1 a line
        // written.
        std::vector<int> appended(kThreads, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &path, &stopped, &reasons, &appended]() {
                QString why;
                const int fd = files::openOwnFile(path, files::Open::Append, why);
                if (fd < 0) {
                    reasons[size_t(t)] = why;
                    return;
                }
                // The callback lets a waiting writer give up before its time is over.
                const files::LockWait wait{10000, 0, [&stopped] { return stopped.load(); }};
                appended[size_t(t)] = files::appendLine(fd, QByteArray("queued\n"), path, wait, why) ? 1 : 0;
                reasons[size_t(t)] = why;
                // Each thread opened its own descriptor and closes it whether or not the line was
                // written.
                files::closeFile(fd);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < kThreads; ++t) {
            QCOMPARE(appended[size_t(t)], 0);
            // The exact text tells a stopped wait from one that ran out of time or failed to open
            // the file.
            QCOMPARE(reasons[size_t(t)], QStringLiteral("interrupted while waiting for the lock of %1").arg(path));
        }
        QCOMPARE(contentOf(path), QByteArray());

        ::close(holder);
        stopped = false;
        QVERIFY2(audit::append(sample(), reason, path), qPrintable(reason));
        QCOMPARE(audit::readAll(path).size(), 1);
    }

    void linesThatAreNoEntryAreSkipped()
    {
        const QString path = m_dir.filePath(QStringLiteral("mixed/audit.jsonl"));
        QString reason;
        audit::Entry first = sample();
        first.reason = QStringLiteral("first");
        QVERIFY2(audit::append(first, reason, path), qPrintable(reason));
        {
            // Written past append, which would not produce such lines. The block closes the file,
            // and so flushes it, before the next append.
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("not json at all\n");
            file.write("[\"an\", \"array\"]\n");
            file.write("{\"tool\": \"window\", \"outcome\": \"verified\"}\n"); // no time
            file.write("\n");
            file.write("{\"time\": \"2026-01-01T00:00:00Z\", \"tool\": \"win"); // cut short by a crash
            // Ends the cut line, so the next entry is not what repairs it here; the torn line test
            // covers that case.
            file.write("\n");
        }
        audit::Entry last = sample();
        last.reason = QStringLiteral("last");
        QVERIFY2(audit::append(last, reason, path), qPrintable(reason));

        const QList<audit::Entry> entries = audit::readAll(path);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(0).reason, QStringLiteral("first"));
        QCOMPARE(entries.at(1).reason, QStringLiteral("last"));
        // A missing trail reads as one without entries, not as an error.
        QVERIFY(audit::readAll(m_dir.filePath(QStringLiteral("no-such-file"))).isEmpty());

        // The reader names the damaged lines instead of passing them in silence.
        audit::Reader reader(path);
        QVERIFY2(reader.open(reason), qPrintable(reason));
        audit::Entry entry;
        int read = 0;
        while (reader.next(entry))
            ++read;
        QCOMPARE(read, 2);
        QCOMPARE(reader.damagedLines(), (QList<int>{2, 3, 4, 6}));
    }

    // A line torn by a full disk or a crash: the next entry starts a line of its
    // own instead of being glued to it and lost.
    void entryAfterATornLineStartsAFreshLine()
    {
        const QString path = m_dir.filePath(QStringLiteral("torn/audit.jsonl"));
        QString reason;
        audit::Entry first = sample();
        first.reason = QStringLiteral("first");
        QVERIFY2(audit::append(first, reason, path), qPrintable(reason));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            // The first 40 characters of a real entry, which is what a partly written line looks
            // like.
            file.write(first.toJsonLine().left(40)); // no line break: the disk filled up here
        }
        audit::Entry next = sample();
        next.reason = QStringLiteral("next");
        // append has to notice the missing line break and supply one before its own line.
        QVERIFY2(audit::append(next, reason, path), qPrintable(reason));

        const QList<audit::Entry> entries = audit::readAll(path);
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries.at(1).reason, QStringLiteral("next"));
        audit::Reader reader(path);
        QVERIFY(reader.open(reason));
        audit::Entry entry;
        // The damaged lines are collected while reading, so the reader must reach the end before
        // they are asked for.
        while (reader.next(entry)) {
        }
        QCOMPARE(reader.damagedLines(), QList<int>{2});
    }

    // Only a regular file is read: a FIFO would hang the reader, a link to
    // /dev/zero would eat memory.
    void readerRefusesWhatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("link-to-dev-zero") << "link";
        QTest::newRow("folder") << "folder";
    }

    void readerRefusesWhatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        const QString folder = m_dir.filePath(QStringLiteral("reader-") + kind);
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/audit.jsonl");
        if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "link")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else
            QVERIFY(QDir().mkpath(path));
        audit::Reader reader(path);
        QString reason;
        QVERIFY(!reader.open(reason));
        // A link is refused for being a link, whatever it points to; the FIFO and the folder share
        // the other reason.
        QVERIFY2(reason.contains(kind == "link" ? "symbolic link" : "not a regular file"), qPrintable(reason));
        // readAll has no way to give a reason, so a refused trail comes back as an empty list.
        QVERIFY(audit::readAll(path).isEmpty());
    }

    // A write's outcome takes the place of its "started" entry; a started
    // entry without an outcome stays, as "started", after every write that ended.
    void outcomeReplacesItsStartedEntry()
    {
        const QString path = m_dir.filePath(QStringLiteral("pairs/audit.jsonl"));
        QString reason;
        audit::Entry a = sample();
        a.id = audit::newId();
        a.outcome = QStringLiteral("started");
        audit::Entry b = sample();
        b.id = audit::newId();
        b.outcome = QStringLiteral("started");
        // A copy of the started entry, so it carries the same id, by which the two are paired.
        audit::Entry aDone = a;
        aDone.outcome = QStringLiteral("verified");
        QVERIFY(audit::append(a, reason, path));
        QVERIFY(audit::append(b, reason, path));
        QVERIFY(audit::append(aDone, reason, path));
        audit::Entry refused = sample();
        refused.id = audit::newId();
        refused.outcome = QStringLiteral("refused");
        QVERIFY(audit::append(refused, reason, path));
        const QList<audit::Entry> entries = audit::readAll(path);
        // Four lines make three entries: a's two lines become one.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).id, a.id);
        QCOMPARE(entries.at(0).outcome, QStringLiteral("verified"));
        // The refused write comes before b although b began earlier, since b never ended and
        // unfinished writes go last.
        QCOMPARE(entries.at(1).id, refused.id);
        QCOMPARE(entries.at(2).id, b.id);
        QCOMPARE(entries.at(2).outcome, QStringLiteral("started"));
        QVERIFY(a.id != b.id);
    }

    // Pairing over a trail of killed runs: each line is "s ID PORT" (started),
    // "o ID PORT" (verified), "- PORT" (an entry without an id), "bad" (no
    // entry); a last line "end" means no line break after the one before.
    // The writes come out as "outcome ID PORT", in the order they ended, those
    // cut off last in the order they began.
    void pairingOfAMixedTrail_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("writes");
        // Write a ends first and c second. Write b has no outcome, so it moves behind both even
        // though it began before c.
        QTest::newRow("cut-off-among-complete")
            << QStringList{"s a 1", "s b 2", "o a 1", "s c 3", "o c 3"}
            << QStringList{"verified a 1", "verified c 3", "started b 2"};
        QTest::newRow("cut-offs-come-in-the-order-they-began")
            << QStringList{"s a 1", "s b 2", "s c 3", "o b 2", "s d 4"}
            << QStringList{"verified b 2", "started a 1", "started c 3", "started d 4"};
        // The outcome uses up the start on port 1 and appears with its own port 3, which leaves
        // the start on port 2 as cut off.
        QTest::newRow("an-id-started-twice-ends-its-oldest-first")
            << QStringList{"s a 1", "s a 2", "o a 3"} << QStringList{"verified a 3", "started a 2"};
        // An outcome that finds no start is still listed, at the place where it stands.
        QTest::newRow("outcome-without-its-start")
            << QStringList{"o z 9", "s a 1"} << QStringList{"verified z 9", "started a 1"};
        // Entries without an id cannot be paired, so they come out where they stand, while a waits
        // for an outcome until the end.
        QTest::newRow("entry-without-an-id-is-not-held")
            << QStringList{"- 4", "s a 1", "- 5"} << QStringList{"- 4", "- 5", "started a 1"};
        // A damaged line neither drops the writes still waiting nor gets in the way of the
        // pairing.
        QTest::newRow("damaged-line-between-start-and-outcome")
            << QStringList{"s a 1", "bad", "s b 2", "o a 1"} << QStringList{"verified a 1", "started b 2"};
        QTest::newRow("cut-off-last-line-without-a-line-break")
            << QStringList{"s a 1", "o a 1", "s b 2", "end"} << QStringList{"verified a 1", "started b 2"};

        // Many writes in flight across the reader's buffer: 600 cut off among
        // 600 complete, every one kept and paired.
        QStringList lines;
        QStringList ended;
        QStringList cutOff;
        for (int i = 0; i < 1200; ++i) {
            const QString id = QStringLiteral("w%1").arg(i);
            // Ports run from 1 to 250 and start over, so the ids alone tell the writes apart.
            lines << QStringLiteral("s %1 %2").arg(id).arg(i % 250 + 1);
            // Odd writes get their outcome at once and even ones never do, so the number still
            // waiting grows steadily to 600.
            if (i % 2) {
                lines << QStringLiteral("o %1 %2").arg(id).arg(i % 250 + 1);
                ended << QStringLiteral("verified %1 %2").arg(id).arg(i % 250 + 1);
            } else {
                cutOff << QStringLiteral("started %1 %2").arg(id).arg(i % 250 + 1);
            }
        }
        QTest::newRow("six-hundred-cut-off-among-six-hundred-complete") << lines << ended + cutOff;

        // Thousands in flight at once, ended in another order than they began
        // (a step through them that wraps around), a third never: the writes
        // in flight outgrow their first table twice, and outcomes take writes
        // out of the middle of its runs.
        constexpr int kInFlight = 3000;
        lines.clear();
        ended.clear();
        cutOff.clear();
        for (int i = 0; i < kInFlight; ++i)
            lines << QStringLiteral("s w%1 %2").arg(i).arg(i % 250 + 1);
        for (int n = 0; n < kInFlight; ++n) {
            // 1237 and 3000 share no factor, so every write comes up exactly once in a scattered
            // order: 0, 1237, 2474, 711 and so on. The product is formed in 64 bits.
            const int i = int((qint64(n) * 1237) % kInFlight);
            // Writes 0, 3, 6 and so on never end, which makes 1000 cut off and 2000 ended.
            if (i % 3 == 0)
                continue;
            lines << QStringLiteral("o w%1 %2").arg(i).arg(i % 250 + 1);
            ended << QStringLiteral("verified w%1 %2").arg(i).arg(i % 250 + 1);
        }
        // The cut-off writes are expected in the order they began, not in the scattered order of
        // the outcomes.
        for (int i = 0; i < kInFlight; i += 3)
            cutOff << QStringLiteral("started w%1 %2").arg(i).arg(i % 250 + 1);
        QTest::newRow("three-thousand-in-flight-ended-out-of-order-a-third-never") << lines << ended + cutOff;
    }
    // Turns the short notation into a real trail, writes it in one go without append, and turns
    // what readAll returns back into the notation for comparison.
    void pairingOfAMixedTrail()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, writes);
        // The row's name is part of the file name, so the rows do not share a trail.
        const QString path = m_dir.filePath(QStringLiteral("mixed/%1.jsonl").arg(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QByteArray trail;
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.first() == QLatin1String("end")) {
                // Takes back the line break of the line before, as "end" itself adds nothing.
                trail.chop(1);
                continue;
            }
            if (parts.first() == QLatin1String("bad")) {
                // The brace is never closed, so the line is not valid JSON.
                trail += "{\"not\": \"an entry\"\n";
                continue;
            }
            audit::Entry entry = sample();
            const bool hasId = parts.first() != QLatin1String("-");
            entry.id = hasId ? parts.at(1) : QString();
            // The port is the last part in both forms, "s a 1" and "- 4".
            entry.port = parts.last().toInt();
            entry.outcome = parts.first() == QLatin1String("s") ? QStringLiteral("started") : QStringLiteral("verified");
            trail += entry.toJsonLine() + '\n';
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(trail), qint64(trail.size()));
        file.close();

        QStringList got;
        for (const audit::Entry& entry : audit::readAll(path)) {
            // An entry without an id is written back without its outcome, as the notation has no
            // place for it.
            got << (entry.id.isEmpty() ? QStringLiteral("- %1").arg(entry.port)
                                       : QStringLiteral("%1 %2 %3").arg(entry.outcome, entry.id).arg(entry.port));
        }
        QCOMPARE(got, writes);
    }

    // A folder or trail made looser by hand is made owner-only again.
    void looserModesAreTightened()
    {
        const QString folder = m_dir.filePath(QStringLiteral("loose"));
        const QString path = folder + QStringLiteral("/audit.jsonl");
        QString reason;
        QVERIFY2(audit::append(sample(), reason, path), qPrintable(reason));
        // Loosened only after the first append has created both, so the second append meets an
        // existing folder and file that others may read.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        QVERIFY2(audit::append(sample(), reason, path), qPrintable(reason));
        // Tightening goes for the folder as well as the trail, and an append that succeeds has
        // done both.
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
    }
};

// Runs the tests without a graphical session. The moc output is included below because the class
// with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_AuditLog)
#include "tst_auditlog.moc"
