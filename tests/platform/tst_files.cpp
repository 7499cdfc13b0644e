/*
 * Each test prepares a path in a fresh temporary folder, calls one function of the files service
 * on it, and checks the result, the message, the modes and the content with plain Qt and system
 * calls. Many tables name what stands at the path by a short word, and the test body has a branch
 * that builds it, so a new word needs a new branch. Where modes of new files matter, the umask is
 * 0 during the call and put back before the first check, because a failing check returns from the
 * test at once. Rows about another user's file run only as root.
 */
#include "platform/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// QFETCH and addColumn carry these enums through QVariant, which needs them declared as metatypes.
// The declaration has to stand at global scope and before the first table that uses them.
Q_DECLARE_METATYPE(files::Open)
Q_DECLARE_METATYPE(files::Problem)

// The files service on Linux: owner-only folders and files, made or
// tightened, and what may not stand in their place (a link, a FIFO, a folder,
// another user's file) refused without being gone through or waited on.
class tst_Files : public QObject
{
    Q_OBJECT

private:
    // Removed with all its content when the test object goes, so the tests leave their links,
    // FIFOs and given-away files to it.
    QTemporaryDir m_dir;
    int m_case = 0;

    // Each call gives a folder no earlier row has used: the counter goes up first, so the names
    // run case-1, case-2 and on. A link or a FIFO left by one row therefore cannot stand in the
    // way of the next. An empty string means the folder could not be made.
    QString freshFolder()
    {
        const QString folder = m_dir.filePath(QStringLiteral("case-%1").arg(++m_case));
        if (!QDir().mkpath(folder))
            return QString();
        return folder;
    }

    static mode_t modeOf(const QString& path)
    {
        struct stat info = {};
        // lstat reports on the name itself, so a link gives its own mode and not its target's. The
        // mask keeps the permission bits with setuid, setgid and sticky, and drops the file type.
        // A failure gives mode_t(-1), which no masked value can equal, so a missing path fails a
        // comparison with any real mode.
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : mode_t(-1);
    }

    static QByteArray contentOf(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened gives the same empty array as an empty file. Callers that
        // must tell the two apart check for existence as well, as the dangling link case in
        // createExclusiveClaimsOnce does.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static bool writeTo(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    }

    static bool giveAway(const QString& path)
    {
        // Only root may give a file away, so for any other user this returns false before touching
        // the path, and the caller skips its row. lchown acts on the name itself and not through a
        // link, and gid_t(-1) leaves the group as it is.
        return ::geteuid() == 0 && ::lchown(QFile::encodeName(path).constData(), 65534, gid_t(-1)) == 0;
    }

    // Opens as openOwnFile does, on a thread of its own: a FIFO that made the
    // open wait is then given a writer and a reader, so that the test fails
    // instead of hanging.
    static int openWithoutHanging(const QString& path, files::Open how, QString& reason, files::Problem& problem,
                                  bool& waited)
    {
        // Set last in the thread, after the descriptor, the reason and the problem are written.
        // The results are used only after join, which also makes those plain variables visible to
        // this thread.
        std::atomic<bool> done{false};
        int fd = -1;
        std::thread opener([&]() {
            fd = files::openOwnFile(path, how, reason, &problem);
            done = true;
        });
        // The limit is generous so that a slow machine is not taken for a blocked open. The loop
        // ends as soon as the thread is done, so a passing row costs about one 5 ms step.
        QDeadlineTimer deadline(20000);
        while (!done && !deadline.hasExpired())
            QThread::msleep(5);
        waited = !done;
        if (waited) {
            // On Linux, opening a FIFO for reading and writing succeeds at once and counts as both
            // ends, which wakes an open waiting for either. The descriptor must stay open until
            // the join, or the other end could vanish before the waiting thread gets its turn.
            const int release = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
            opener.join();
            if (release >= 0)
                ::close(release);
        } else {
            opener.join();
        }
        return fd;
    }

private slots:
    // When this fails, Qt Test runs none of the test functions, so they can rely on m_dir.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Every missing part is made 0700 whatever the umask; the last folder,
    // there already, is judged.
    void ownerOnlyFolder_data()
    {
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("made");
        // A part of the expected message. It is checked only in the rows that are refused; where
        // the folder is made, the message must be empty.
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing-with-parents") << "" << true << "";
        QTest::newRow("open-to-all-is-tightened") << "loose" << true << "";
        QTest::newRow("own-already") << "tight" << true << "";
        QTest::newRow("link-to-a-folder") << "link" << false << "is a symbolic link; it is not followed";
        QTest::newRow("a-file") << "file" << false << "is not a folder";
        QTest::newRow("another-users-folder") << "owner" << false << "belongs to another user";
    }
    void ownerOnlyFolder()
    {
        QFETCH(QString, existing);
        QFETCH(bool, made);
        QFETCH(QString, reason);
        const QString base = freshFolder();
        QVERIFY(!base.isEmpty());
        const QString folder = base + QStringLiteral("/a/b/data");
        const QString target = base + QStringLiteral("/elsewhere");
        if (!existing.isEmpty())
            QVERIFY(QDir().mkpath(base + QStringLiteral("/a/b")));
        if (existing == "loose" || existing == "tight" || existing == "owner") {
            QVERIFY(QDir().mkpath(folder));
            // chmod is not subject to the umask, so the folder has exactly this mode. The "owner"
            // row gets 0777 too: if the service tightened a folder of another user, the check for
            // 0777 at the end would show it.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), existing == "tight" ? 0700 : 0777), 0);
            if (existing == "owner" && !giveAway(folder))
                QSKIP("giving a folder to another user needs root");
        } else if (existing == "link") {
            QVERIFY(QDir().mkpath(target));
            QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0755), 0);
            QVERIFY(QFile::link(target, folder));
        } else if (existing == "file") {
            QVERIFY(writeTo(folder, "x"));
        }

        // With a umask of 0 a folder gets the very mode it is asked for. Under a mask such as 077
        // a folder asked for with 0777 would come out as 0700 as well, and the test would prove
        // nothing. The mask belongs to the whole process, so it is put back straight after the
        // call.
        const mode_t oldMask = ::umask(0);
        QString why;
        const bool ok = files::makeOwnerFolder(folder, why);
        ::umask(oldMask);
        QCOMPARE(ok, made);
        if (made) {
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QCOMPARE(modeOf(folder), mode_t(0700));
            // The parents are checked only here. In the other rows the test itself made /a and
            // /a/b, with whatever mode the umask of the run gave them.
            if (existing.isEmpty()) {
                QCOMPARE(modeOf(base + QStringLiteral("/a")), mode_t(0700));
                QCOMPARE(modeOf(base + QStringLiteral("/a/b")), mode_t(0700));
            }
        } else {
            QVERIFY2(why.contains(folder) && why.contains(reason), qPrintable(why));
        }
        // What a link pointed at is left as it was.
        if (existing == "link")
            QCOMPARE(modeOf(target), mode_t(0755));
        if (existing == "owner")
            QCOMPARE(modeOf(folder), mode_t(0777));
    }

    void cannotCreateAFolderUnderAFile()
    {
        const QString base = freshFolder();
        QVERIFY(writeTo(base + QStringLiteral("/plain"), "x"));
        QString why;
        QVERIFY(!files::makeOwnerFolder(base + QStringLiteral("/plain/data"), why));
        // The message has to name the whole path that was asked for, not just the part that is in
        // the way.
        QVERIFY2(why.startsWith(QStringLiteral("cannot create the folder ") + base + QStringLiteral("/plain/data")),
                 qPrintable(why));
    }

    // What stands at a file's name, for each way of opening it.
    void openOwnFile_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<files::Open>("how");
        QTest::addColumn<files::Problem>("problem");
        QTest::addColumn<QString>("reason");
        using O = files::Open;
        using P = files::Problem;
        // Three rows for each of the four ways to open, named like "read-link" or "append-folder".
        // The name goes through a QByteArray because + cannot join two plain C strings.
        for (const auto& [name, how] : {std::pair<const char*, O>{"read", O::Read}, {"readown", O::ReadOwn},
                                         {"append", O::Append}, {"replace", O::Replace}}) {
            const QByteArray n(name);
            const bool reads = how == O::Read || how == O::ReadOwn;
            QTest::newRow(n + "-link") << "link" << how << P::Link << "is a symbolic link; it is not followed";
            QTest::newRow(n + "-link-to-dev-zero") << "zero" << how << P::Link << "is a symbolic link";
            // A folder can be opened for reading, so the two reading ways refuse it by its type.
            // Opening it for writing fails in the system call itself, which is reported as System.
            // That text is the system's own, so the empty reason matches anything and only the
            // path is looked for.
            QTest::newRow(n + "-folder") << "folder" << how << (reads ? P::NotRegular : P::System) << "";
        }
        QTest::newRow("readown-fifo") << "fifo" << O::ReadOwn << P::NotRegular << "is not a regular file";
        QTest::newRow("readown-another-users") << "owner" << O::ReadOwn << P::OtherOwner << "belongs to another user";
        QTest::newRow("readown-missing") << "" << O::ReadOwn << P::Missing << "";
        // A FIFO without a reader or writer: refused at once, never waited on.
        QTest::newRow("read-fifo") << "fifo" << O::Read << P::NotRegular << "is not a regular file";
        QTest::newRow("append-fifo") << "fifo" << O::Append << P::NotRegular << "is not a regular file";
        // Replace reports a failed open where Read and Append report the type of what they found,
        // so the FIFO rows cannot share one expectation.
        QTest::newRow("replace-fifo") << "fifo" << O::Replace << P::System << "cannot open";
        QTest::newRow("append-another-users") << "owner" << O::Append << P::OtherOwner << "belongs to another user";
        QTest::newRow("replace-another-users") << "owner" << O::Replace << P::OtherOwner << "belongs to another user";
        // The file belongs to the right user and is a regular one, but it is also the target under
        // a second name. Emptying it would empty the target, which the checks at the end would
        // notice.
        QTest::newRow("replace-hard-link") << "hardlink" << O::Replace << P::NotRegular << "has another name";
        QTest::newRow("read-missing") << "" << O::Read << P::Missing << "";
    }
    void openOwnFile()
    {
        QFETCH(QString, there);
        QFETCH(files::Open, how);
        QFETCH(files::Problem, problem);
        QFETCH(QString, reason);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/own.log");
        const QString target = folder + QStringLiteral("/target");
        const QByteArray untouched = "untouched\n";
        // The target has known content and mode 0644, so following a link or writing to a shared
        // file would show as changed bytes, and tightening it as 0600.
        QVERIFY(writeTo(target, untouched));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        if (there == "link")
            QVERIFY(QFile::link(target, path));
        else if (there == "zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (there == "folder")
            QVERIFY(QDir().mkpath(path));
        else if (there == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (there == "hardlink")
            QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
        else if (there == "owner") {
            QVERIFY(writeTo(path, untouched));
            if (!giveAway(path))
                QSKIP("giving a file to another user needs root");
        }

        QString why;
        // No row expects None, so a call that fails without setting the problem is caught.
        files::Problem got = files::Problem::None;
        bool waited = false;
        const int fd = openWithoutHanging(path, how, why, got, waited);
        // Closed before the checks, since any of them may leave the function early.
        if (fd >= 0)
            ::close(fd);
        // Checked first, because an open that had to be released may return a descriptor, and the
        // checks below would then report something other than the real cause.
        QVERIFY2(!waited, "the open waited on what stands at the name");
        QCOMPARE(fd, -1);
        QCOMPARE(got, problem);
        QVERIFY2(why.contains(reason), qPrintable(why));
        // A missing file needs no message that names it, but the attempt to read it must not have
        // created it.
        if (problem != files::Problem::Missing)
            QVERIFY2(why.contains(path), qPrintable(why));
        else
            QVERIFY(!QFileInfo::exists(path));
        // Nothing was written, emptied or tightened through the name.
        QCOMPARE(contentOf(target), untouched);
        QCOMPARE(modeOf(target), mode_t(0644));
        if (there == "owner")
            QCOMPARE(contentOf(path), untouched);
    }

    // A file of the user's own: made 0600, a looser one tightened; Replace empties it, Append keeps it.
    void openOwnFileTightens_data()
    {
        QTest::addColumn<files::Open>("how");
        QTest::addColumn<bool>("existed");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("append-new") << files::Open::Append << false << QByteArray("+");
        QTest::newRow("append-loose") << files::Open::Append << true << QByteArray("old+");
        QTest::newRow("replace-new") << files::Open::Replace << false << QByteArray("+");
        QTest::newRow("replace-loose") << files::Open::Replace << true << QByteArray("+");
    }
    void openOwnFileTightens()
    {
        QFETCH(files::Open, how);
        QFETCH(bool, existed);
        QFETCH(QByteArray, after);
        const QString path = freshFolder() + QStringLiteral("/own.log");
        if (existed) {
            // Mode 0666 is the loosest a plain data file usually has, so the 0600 expected below
            // can only come from the open.
            QVERIFY(writeTo(path, "old"));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0666), 0);
        }
        const mode_t oldMask = ::umask(0);
        QString why;
        // The problem argument is left out here; callers that only need the message may do so.
        const int fd = files::openOwnFile(path, how, why);
        ::umask(oldMask);
        QVERIFY2(fd >= 0, qPrintable(why));
        // One byte shows where writing starts: after "old" Append gives "old+", while Replace,
        // having emptied the file, gives "+".
        QCOMPARE(::write(fd, "+", 1), ssize_t(1));
        ::close(fd);
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(contentOf(path), after);
    }

    // What the tool kept for itself (the recovery files) is read whole only when
    // it is this user's own regular file of at most the limit, and left as it is.
    void readOwnFile_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<bool>("read");
        QTest::addColumn<files::Problem>("problem");
        QTest::addColumn<QString>("reason");
        using P = files::Problem;
        // The plain content is 20 bytes, well below the limit of 64. The next two rows sit on the
        // edge: 64 bytes are still read, 65 are refused.
        QTest::newRow("own-file-read-whole") << "own" << true << P::None << "";
        QTest::newRow("own-file-at-the-limit") << "limit" << true << P::None << "";
        QTest::newRow("own-file-over-the-limit") << "over" << false << P::TooLarge << "is larger than 64 bytes";
        QTest::newRow("another-users-file") << "owner" << false << P::OtherOwner << "belongs to another user";
        QTest::newRow("a-link-to-an-own-file") << "link" << false << P::Link << "is a symbolic link";
        QTest::newRow("missing") << "" << false << P::Missing << "";
    }
    void readOwnFile()
    {
        QFETCH(QString, there);
        QFETCH(bool, read);
        QFETCH(files::Problem, problem);
        QFETCH(QString, reason);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/kept.xrl");
        const QString target = folder + QStringLiteral("/target");
        const QByteArray content = there == "limit" ? QByteArray(64, 'l')
                                   : there == "over" ? QByteArray(65, 'o')
                                                     : QByteArray("{\"channelCount\": 4}\n");
        QVERIFY(writeTo(target, content));
        if (there == "link") {
            QVERIFY(QFile::link(target, path));
        } else if (!there.isEmpty()) {
            QVERIFY(writeTo(path, content));
            if (there == "owner" && !giveAway(path))
                QSKIP("giving a file to another user needs root");
        }
        // Read, not tightened: its mode says what it was made with.
        if (there != "link" && !there.isEmpty())
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);

        // All out values start out wrong on purpose. "stale" must be replaced or cleared, and no
        // row expects System, so a call that leaves either untouched fails.
        QByteArray data = "stale";
        QString why;
        files::Problem got = files::Problem::System;
        QCOMPARE(files::readOwnFile(path, 64, data, why, &got), read);
        QCOMPARE(got, problem);
        // A refusal hands out no partial data: the 65-byte file gives an empty array, not its
        // first 64 bytes.
        QCOMPARE(data, read ? content : QByteArray());
        QVERIFY2(why.contains(reason), qPrintable(why));
        // A missing file is reported through the problem alone, with an empty message, so a caller
        // can treat it as nothing kept yet. The other refusals name the path.
        if (read || problem == files::Problem::Missing)
            QVERIFY2(why.isEmpty(), qPrintable(why));
        else
            QVERIFY2(why.contains(path), qPrintable(why));
        if (there != "link" && !there.isEmpty())
            QCOMPARE(modeOf(path), mode_t(0644));
    }

    // The backups' claim on a name: it succeeds once; after that the name is
    // "taken", and nothing that stands there (a link even to nowhere) is written through.
    void createExclusiveClaimsOnce_data()
    {
        QTest::addColumn<QString>("there");
        QTest::newRow("nothing") << "";
        QTest::newRow("a-file") << "file";
        QTest::newRow("a-dangling-link") << "link";
    }
    void createExclusiveClaimsOnce()
    {
        QFETCH(QString, there);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/COM5.bin");
        const QString target = folder + QStringLiteral("/nowhere");
        if (there == "file")
            QVERIFY(writeTo(path, "first"));
        else if (there == "link")
            QVERIFY(QFile::link(target, path));

        const mode_t oldMask = ::umask(0);
        // Starts as true so that the row with nothing there proves the call sets it to false.
        bool taken = true;
        QString why;
        const bool created = files::createExclusive(path, "image", taken, why);
        ::umask(oldMask);
        QCOMPARE(created, there.isEmpty());
        QCOMPARE(taken, !there.isEmpty());
        if (created) {
            QCOMPARE(contentOf(path), QByteArray("image"));
            QCOMPARE(modeOf(path), mode_t(0600));
            // The second claim meets the file the first one made. It must fail as taken and leave
            // "image" in place, and the message is checked because the first call had succeeded.
            QVERIFY(!files::createExclusive(path, "second", taken, why));
            QVERIFY(taken);
            QVERIFY2(why.contains(path), qPrintable(why));
            QCOMPARE(contentOf(path), QByteArray("image"));
        } else {
            QVERIFY2(why.contains(path), qPrintable(why));
            // Through the dangling link nothing can be opened, so the content reads as empty; that
            // the target still does not exist shows that nothing was created through the link.
            QCOMPARE(contentOf(path), there == "file" ? QByteArray("first") : QByteArray());
            QVERIFY(!QFileInfo::exists(target));
        }
    }

    // The durable write replaces the whole file, owner-only, and leaves no temporary file beside it.
    void writeOwnerOnlyReplaces()
    {
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/recovery.origin");
        // The old content is far longer than the new 11 bytes, so writing over it in place without
        // cutting the file would leave a tail of 'o'.
        QVERIFY(writeTo(path, QByteArray(4096, 'o')));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
        QString why;
        QVERIFY2(files::writeOwnerOnly(path, "new content", why), qPrintable(why));
        QCOMPARE(contentOf(path), QByteArray("new content"));
        QCOMPARE(modeOf(path), mode_t(0600));
        // Hidden entries are listed too, so a temporary file whose name starts with a dot would
        // also be found.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("recovery.origin")});
    }

    // Making an existing file owner-only (backups' policy files, the recovery
    // file, the preferences): its mode is tightened; what is not a file of this
    // user's is refused and left as it was, a link's target included.
    void makeFileOwnerOnly_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QString>("reason");
        QTest::newRow("readable-by-all") << "file" << true << "";
        QTest::newRow("owner-only-already") << "private" << true << "";
        QTest::newRow("link") << "link" << false << "symbolic link";
        QTest::newRow("fifo") << "fifo" << false << "not a regular file";
        QTest::newRow("folder") << "folder" << false << "not a regular file";
        // Part of the system's own text for ENOENT. Unlike readOwnFile, a missing file is a
        // failure with a message here.
        QTest::newRow("missing") << "missing" << false << "No such file";
        QTest::newRow("another-users") << "theirs" << false << "belongs to another user";
    }
    void makeFileOwnerOnly()
    {
        QFETCH(QString, there);
        QFETCH(bool, done);
        QFETCH(QString, reason);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/policy.xrl");
        const QString target = folder + QStringLiteral("/target");
        QVERIFY(writeTo(target, "untouched"));
        QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0644), 0);
        if (there == "file" || there == "private" || there == "theirs") {
            QVERIFY(writeTo(path, "policy"));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), there == "private" ? 0600 : 0644), 0);
            if (there == "theirs" && !giveAway(path))
                QSKIP("only root can give a file to another user");
        } else if (there == "link") {
            QVERIFY(QFile::link(target, path));
        } else if (there == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (there == "folder") {
            QVERIFY(QDir().mkpath(path));
        }
        QString why;
        QCOMPARE(files::makeFileOwnerOnly(path, why), done);
        QVERIFY2(done ? why.isEmpty() : why.contains(reason), qPrintable(why));
        if (done)
            QCOMPARE(modeOf(path), mode_t(0600));
        else if (there == "theirs")
            QCOMPARE(modeOf(path), mode_t(0644));
        // Checked for every row, but it is the link row that needs it: a chmod that followed the
        // link would have changed this file.
        QCOMPARE(modeOf(target), mode_t(0644));
        QCOMPARE(contentOf(target), QByteArray("untouched"));
    }

    void writeOwnerOnlyRefuses_data()
    {
        QTest::addColumn<QString>("there");
        QTest::addColumn<QString>("reason");
        QTest::newRow("link") << "link" << "it is a symbolic link";
        QTest::newRow("fifo") << "fifo" << "it is not a regular file";
        QTest::newRow("folder") << "folder" << "it is a folder";
    }
    void writeOwnerOnlyRefuses()
    {
        QFETCH(QString, there);
        QFETCH(QString, reason);
        const QString folder = freshFolder();
        const QString path = folder + QStringLiteral("/recovery.origin");
        const QString target = folder + QStringLiteral("/target");
        QVERIFY(writeTo(target, "untouched"));
        if (there == "link")
            QVERIFY(QFile::link(target, path));
        else if (there == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QDir().mkpath(path));
        QString why;
        QVERIFY(!files::writeOwnerOnly(path, "new", why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QCOMPARE(contentOf(target), QByteArray("untouched"));
        // The link must still be a link afterwards. Had the new file been renamed over it, the
        // target would be untouched and the refusal still broken.
        QCOMPARE(QFileInfo(path).isSymLink(), there == "link");
    }
};

// Supplies a main with a QCoreApplication and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(tst_Files)
#include "tst_files.moc"
