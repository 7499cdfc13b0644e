#include "platform/files.h"

#include "policy/policyfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace files {

namespace {

// The part of an absolute path no folder is made of: "/" on Linux, the drive
// ("C:") or the share ("//server/share") on Windows. The rest follows it.
void splitRoot(const QString& absolute, QString& root, QString& rest)
{
    if (absolute.startsWith(QLatin1String("//"))) {
        const int server = absolute.indexOf(QLatin1Char('/'), 2);
        const int share = server < 0 ? -1 : absolute.indexOf(QLatin1Char('/'), server + 1);
        root = share < 0 ? absolute : absolute.left(share);
        rest = share < 0 ? QString() : absolute.mid(share + 1);
    } else if (absolute.size() >= 2 && absolute.at(1) == QLatin1Char(':')) {
        root = absolute.left(2);
        rest = absolute.mid(3);
    } else {
        root.clear();
        rest = absolute.mid(1);
    }
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

const QString kDataFolderName = QStringLiteral("xrl-config-tool");

} // namespace

bool tightenFolder(const QString& folder, QString& reason)
{
    QString error;
    switch (backend::examineFolder(folder, error)) {
    case Problem::None:
        return true;
    case Problem::Link:
        reason = QStringLiteral("%1 is a symbolic link; it is not followed").arg(folder);
        return false;
    case Problem::NotFolder:
        reason = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    case Problem::OtherOwner:
        reason = QStringLiteral("the folder %1 belongs to another user").arg(folder);
        return false;
    case Problem::Looser:
        // One made looser by hand is the user's own: it is tightened.
        if (backend::tightenFolder(folder, error))
            return true;
        reason = QStringLiteral("cannot make the folder %1 owner-only: %2").arg(folder, error);
        return false;
    default:
        reason = QStringLiteral("cannot look at the folder %1: %2").arg(folder, error);
        return false;
    }
}

bool makeOwnerFolder(const QString& folder, QString& reason)
{
    const QString absolute = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    QString path;
    QString rest;
    splitRoot(absolute, path, rest);
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        path += QLatin1Char('/') + part;
        QString error;
        if (!backend::makeFolder(path, error)) {
            reason = QStringLiteral("cannot create the folder %1: %2").arg(path, error);
            return false;
        }
    }
    // The folder itself (not its parents, which may be anybody's, as /home is)
    // is the owner's alone.
    return tightenFolder(absolute, reason);
}

bool writeOwnerOnly(const QString& path, const QByteArray& data, QString& reason)
{
    return policy::writeFileDurably(path, data, reason) && makeFileOwnerOnly(path, reason);
}

bool readOwnFile(const QString& path, qint64 limit, QByteArray& data, QString& reason, Problem* problem)
{
    Problem found = Problem::None;
    Problem& result = problem ? *problem : found;
    data.clear();
    const int fd = openOwnFile(path, Open::ReadOwn, reason, &result);
    if (fd < 0)
        return false;
    // One byte past the limit tells a file that is too large from one that fills it.
    char buffer[16384];
    for (;;) {
        const qint64 want = qMin<qint64>(qint64(sizeof buffer), limit + 1 - data.size());
        const auto got = ::read(fd, buffer, unsigned(want));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason =
                QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            result = Problem::System;
            break;
        }
        if (got == 0)
            break;
        data.append(buffer, int(got));
        if (data.size() > limit) {
            reason = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
            result = Problem::TooLarge;
            break;
        }
    }
    ::close(fd);
    if (result != Problem::None)
        data.clear();
    return result == Problem::None;
}

QString dataFolder()
{
    return userDataHome() + QLatin1Char('/') + kDataFolderName;
}

namespace {

// One line a writer of this process hands to its file's queue.
struct QueuedLine
{
    QByteArray line;
    bool taken = false; // in the batch a writer is appending now
    bool done = false;
    bool ok = false;
    QString reason;
};

// The writers of this process for one file wait here, not on the file's
// lock. The first that finds nobody writing takes the lock and appends, in
// one write and one sync, its own line and every line queued by then; the
// others wait for their line to be done, or for their turn to write when it
// arrived too late for the batch. A thousand writers at once cost a few
// syncs, not a thousand in a row.
struct WriterQueue
{
    QMutex mutex;
    QWaitCondition changed;
    bool writing = false;
    std::deque<QueuedLine*> waiting;
};

WriterQueue& writerQueue(const QString& path)
{
    // One per file name the process appends to (a handful), kept for its life:
    // never destroyed, so that a writer still running while the process ends
    // finds its queue (and the queues stay reachable, not leaked).
    static QMutex queuesMutex;
    static auto* const queues = new QHash<QString, WriterQueue*>;
    const QMutexLocker locker(&queuesMutex);
    WriterQueue*& queue = (*queues)[path];
    if (!queue)
        queue = new WriterQueue;
    return *queue;
}

// Where a wait for the lock stands: still waiting, given up, or stopped.
enum class Waited
{
    Go,
    Stopped,
    TooLong
};

Waited lookAtWait(const QElapsedTimer& waited, const LockWait& wait)
{
    if (waited.elapsed() >= wait.whenStoppedMs && wait.stop && wait.stop())
        return Waited::Stopped;
    if (waited.elapsed() >= wait.limitMs)
        return Waited::TooLong;
    return Waited::Go;
}

// How often a stopped wait is noticed once `stop` counts: a signal ends the wait at once.
constexpr qint64 kStopLookMs = 5;
// Another program's lock is tried again after 50 us, then twice as long each
// time up to this: it holds the lock for the time of one line.
constexpr unsigned long kLongestRetryUs = 1000;

// When a waiting writer next needs to look at its bounds (the stop counts
// only after whenStoppedMs).
QDeadlineTimer nextLook(const QElapsedTimer& waited, const LockWait& wait)
{
    const qint64 elapsed = waited.elapsed();
    qint64 next = wait.limitMs - elapsed;
    if (wait.stop)
        next = qMin(next, elapsed < wait.whenStoppedMs ? wait.whenStoppedMs - elapsed : kStopLookMs);
    return QDeadlineTimer(qMax<qint64>(next, 1));
}

// Appends `lines` (each ending in '\n') in one write and syncs them, under the
// file's lock: after a torn last line the first starts on a line of its own,
// and what does not arrive whole, or what the disk does not take, is cut off again.
bool writeLines(int fd, QByteArray lines, const QString& path, QString& reason)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = QStringLiteral("cannot write to %1: %2").arg(path, systemError());
        return false;
    }
    // A line starts on a line of its own: after a line torn by a full disk or
    // a crash, the next one must not be glued to it.
    if (info.st_size > 0) {
        char last = '\n';
        if (backend::readAt(fd, &last, 1, qint64(info.st_size) - 1) == 1 && last != '\n')
            lines.prepend('\n');
    }

    // One write of the whole on an O_APPEND descriptor. A short write (a
    // full disk, a file-size limit) is followed by one for the rest, whose
    // error says why; lines that did not arrive whole, or whose bytes the
    // disk did not take, are cut off again, so the file never keeps a torn
    // line for the next one to follow.
    const auto failed = [&](const QString& why) {
        reason = why;
        if (::ftruncate(fd, info.st_size) != 0)
            reason += QStringLiteral("; the torn entry could not be cut off: %1").arg(systemError());
        return false;
    };
    qint64 done = 0;
    while (done < lines.size()) {
        const auto written = ::write(fd, lines.constData() + done, unsigned(lines.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString error = written < 0 ? systemError() : QStringLiteral("nothing was written");
            return failed(done > 0 ? QStringLiteral("only part of the entry reached %1: %2").arg(path, error)
                                   : QStringLiteral("cannot write to %1: %2").arg(path, error));
        }
        done += written;
    }
    if (!backend::syncData(fd))
        return failed(QStringLiteral("cannot write to %1: %2").arg(path, systemError()));
    return true;
}

} // namespace

bool appendLine(int fd, QByteArray line, const QString& path, const LockWait& wait, QString& reason)
{
    const auto waitEnded = [&](Waited why) {
        reason = why == Waited::Stopped
                     ? QStringLiteral("interrupted while waiting for the lock of %1").arg(path)
                     : QStringLiteral("another program has held the lock of %1 for %2 s")
                           .arg(path)
                           .arg(wait.limitMs / 1000);
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    WriterQueue& queue = writerQueue(path);
    QueuedLine mine;
    mine.line = std::move(line);

    // The writers of this process first: wait until this line is written by
    // the writer before, or until nobody is writing.
    QMutexLocker locker(&queue.mutex);
    queue.waiting.push_back(&mine);
    const auto leave = [&] {
        queue.waiting.erase(std::find(queue.waiting.begin(), queue.waiting.end(), &mine));
    };
    while (!mine.done && (mine.taken || queue.writing)) {
        if (!mine.taken) {
            const Waited now = lookAtWait(waited, wait);
            if (now != Waited::Go) {
                leave();
                return waitEnded(now);
            }
        }
        queue.changed.wait(&queue.mutex, nextLook(waited, wait));
    }
    if (mine.done) {
        reason = mine.reason;
        return mine.ok;
    }

    // This writer's turn: the file's lock against other programs. Writers
    // hold it while they look at the last byte and append, so a line another
    // writer is in the middle of is never taken for a torn one.
    queue.writing = true;
    locker.unlock();
    const auto giveTurnBack = [&] {
        locker.relock();
        leave();
        queue.writing = false;
        queue.changed.wakeAll();
    };
    unsigned long retryUs = 50;
    for (;;) {
        const backend::Lock lock = backend::tryLockFile(fd);
        if (lock == backend::Lock::Taken)
            break;
        if (lock == backend::Lock::Failed) {
            reason = QStringLiteral("cannot lock %1: %2").arg(path, systemError());
            giveTurnBack();
            return false;
        }
        const Waited now = lookAtWait(waited, wait);
        if (now != Waited::Go) {
            giveTurnBack();
            return waitEnded(now);
        }
        QThread::usleep(retryUs);
        retryUs = qMin(retryUs * 2, kLongestRetryUs);
    }

    // Every line queued by now goes with this one, in the order they came.
    locker.relock();
    std::vector<QueuedLine*> batch(queue.waiting.begin(), queue.waiting.end());
    queue.waiting.clear();
    QByteArray lines;
    for (QueuedLine* queued : batch) {
        queued->taken = true;
        lines += queued->line;
    }
    locker.unlock();
    QString why;
    const bool ok = writeLines(fd, lines, path, why);
    backend::unlockFile(fd);
    locker.relock();
    for (QueuedLine* queued : batch) {
        queued->ok = ok;
        queued->reason = why;
        queued->done = true;
    }
    queue.writing = false;
    queue.changed.wakeAll();
    reason = why;
    return ok;
}

qint64 readSome(int fd, char* buffer, qint64 size)
{
    qint64 got;
    do {
        got = ::read(fd, buffer, unsigned(size));
    } while (got < 0 && errno == EINTR);
    return got;
}

qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    qint64 got;
    do {
        got = backend::readAt(fd, buffer, size, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

void closeFile(int fd)
{
    ::close(fd);
}

QString backend::xdgDataHome()
{
    const QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        return QDir::homePath() + QStringLiteral("/.local/share");
    return base;
}

} // namespace files
