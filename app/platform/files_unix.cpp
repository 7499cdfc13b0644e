// Linux: the owner is the file's uid, "owner-only" is mode 0700 (folders) or
// 0600 (files), and O_NOFOLLOW keeps an open from going through a link.
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Judges an open descriptor: a regular file; for writing also this user's,
// with a looser mode tightened; for ReadOwn
// this user's, left as it is. Problem::None when it may be used.
Problem judgeOpened(int fd, const QString& path, Open how, QString& reason)
{
    struct stat info = {};
    if (::fstat(fd, &info) != 0) {
        reason = QStringLiteral("cannot open %1: %2").arg(path, systemError());
        return Problem::System;
    }
    if (!S_ISREG(info.st_mode)) {
        reason = QStringLiteral("%1 is not a regular file").arg(path);
        return Problem::NotRegular;
    }
    if (how == Open::Read)
        return Problem::None;
    if (info.st_uid != ::geteuid()) {
        reason = QStringLiteral("%1 belongs to another user").arg(path);
        return Problem::OtherOwner;
    }
    if (how == Open::ReadOwn)
        return Problem::None;
    // A second name elsewhere (a hard link planted at the name) would keep
    // what is written where someone else can read it.
    if (how == Open::Replace && info.st_nlink != 1) {
        reason = QStringLiteral("%1 has another name (a hard link)").arg(path);
        return Problem::NotRegular;
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(fd, kFileMode) != 0) {
        reason = QStringLiteral("cannot make %1 owner-only: %2").arg(path, systemError());
        return Problem::CannotTighten;
    }
    return Problem::None;
}

} // namespace

namespace backend {

bool makeFolder(const QString& path, QString& error)
{
    // A name that is there already is looked at first: mkdir locks the folder
    // it would be made in even when the name exists, and the writes of a
    // thousand ports at once would take turns at every folder of the path.
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) == 0)
        return true;
    if (::mkdir(name.constData(), kFolderMode) == 0 || errno == EEXIST)
        return true;
    error = systemError();
    return false;
}

Problem examineFolder(const QString& path, QString& error)
{
    struct stat info = {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        error = systemError();
        return Problem::System;
    }
    if (S_ISLNK(info.st_mode))
        return Problem::Link;
    if (!S_ISDIR(info.st_mode))
        return Problem::NotFolder;
    if (info.st_uid != ::geteuid())
        return Problem::OtherOwner;
    if ((info.st_mode & 077) != 0) {
        error = QStringLiteral("mode %1, not 0700").arg(info.st_mode & 0777, 4, 8, QLatin1Char('0'));
        return Problem::Looser;
    }
    return Problem::None;
}

bool tightenFolder(const QString& path, QString& error)
{
    if (::chmod(QFile::encodeName(path).constData(), kFolderMode) == 0)
        return true;
    error = systemError();
    return false;
}

Lock tryLockFile(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Lock::Taken;
    return errno == EWOULDBLOCK || errno == EAGAIN || errno == EINTR ? Lock::Busy : Lock::Failed;
}

void unlockFile(int fd)
{
    ::flock(fd, LOCK_UN);
}

qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset)
{
    return ::pread(fd, buffer, size_t(size), off_t(offset));
}

bool syncData(int fd)
{
    return ::fdatasync(fd) == 0;
}

} // namespace backend

bool createExclusive(const QString& path, const QByteArray& data, bool& taken, QString& reason)
{
    taken = false;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) {
        taken = errno == EEXIST;
        reason = QStringLiteral("%1: %2").arg(path, systemError());
        return false;
    }
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            reason = QStringLiteral("%1: %2").arg(path, systemError());
            ::close(fd);
            ::unlink(name.constData());
            return false;
        }
        done += n;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        reason = QStringLiteral("%1: %2").arg(path, systemError());
        ::unlink(name.constData());
        return false;
    }
    return true;
}

Problem linkedFileProblem(const QString& path, QString& reason)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISLNK(info.st_mode))
        return Problem::None; // no link: what the caller does with the name says the rest
    if (::stat(name.constData(), &info) != 0) {
        if (errno == ENOENT)
            return Problem::Missing;
        reason = systemError();
        return Problem::System;
    }
    return info.st_uid == ::geteuid() ? Problem::None : Problem::OtherOwner;
}

bool makeFileOwnerOnly(const QString& path, QString& reason)
{
    // Opened as a file of this user's is; the judgement tightens what it finds.
    const int fd = openOwnFile(path, Open::Read, reason);
    if (fd < 0) {
        if (reason.isEmpty())
            reason = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(ENOENT)));
        return false;
    }
    const bool done = judgeOpened(fd, path, Open::Append, reason) == Problem::None;
    ::close(fd);
    return done;
}

int openOwnFile(const QString& path, Open how, QString& reason, Problem* problem)
{
    Problem found = Problem::None;
    Problem& result = problem ? *problem : found;
    result = Problem::None;

    // Never through a symbolic link; non-blocking, so that a FIFO put in the
    // file's place cannot hang the open (it is refused as no regular file).
    int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    switch (how) {
    case Open::Read:
    case Open::ReadOwn:
        flags |= O_RDONLY;
        break;
    case Open::Append:
        flags |= O_RDWR | O_APPEND | O_CREAT;
        break;
    case Open::Replace:
        flags |= O_WRONLY | O_CREAT;
        break;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), flags, kFileMode);
    if (fd < 0) {
        if ((how == Open::Read || how == Open::ReadOwn) && errno == ENOENT) {
            reason.clear();
            result = Problem::Missing;
        } else if (errno == ELOOP) {
            reason = QStringLiteral("%1 is a symbolic link; it is not followed").arg(path);
            result = Problem::Link;
        } else {
            reason = QStringLiteral("cannot open %1: %2").arg(path, systemError());
            result = Problem::System;
        }
        return -1;
    }
    result = judgeOpened(fd, path, how, reason);
    if (result == Problem::None && how == Open::Replace) {
        // Emptied only now that it is known to be ours; writes block again
        // (a regular file never made them wait anyway).
        if (::ftruncate(fd, 0) != 0 || ::fcntl(fd, F_SETFL, 0) != 0) {
            reason = QStringLiteral("cannot open %1: %2").arg(path, systemError());
            result = Problem::System;
        }
    }
    if (result != Problem::None) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString userName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_name && *entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    const QString fromEnvironment = qEnvironmentVariable("USER");
    return fromEnvironment.isEmpty() ? QString::number(::geteuid()) : fromEnvironment;
}

struct InstanceLock::State
{
    QString path;
    std::unique_ptr<QLockFile> lock;
};

InstanceLock::InstanceLock() : m_state(std::make_unique<State>()) {}

InstanceLock::~InstanceLock() = default;

namespace {

// A folder of the shared temporary folder that only this user can reach:
// created with mode 0700, or refused when someone else made it first or
// others may use it (nothing made looser there by anybody is trusted).
bool privateFolder(const QString& dir, QString& reason)
{
    if (!backend::makeFolder(dir, reason))
        return false;
    QString error;
    switch (backend::examineFolder(dir, error)) {
    case Problem::None:
        return true;
    case Problem::OtherOwner:
        reason = QStringLiteral("it belongs to another user");
        return false;
    case Problem::Looser:
        reason = QStringLiteral("others may use it (%1)").arg(error);
        return false;
    case Problem::Link:
    case Problem::NotFolder:
        reason = QStringLiteral("it is not a folder");
        return false;
    default:
        reason = error;
        return false;
    }
}

} // namespace

QString InstanceLock::place(QString& reason)
{
    // One instance per user: the lock lives in the per-user runtime directory.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) {
        dir = QDir::tempPath() + QStringLiteral("/XRLConfigTool-%1").arg(::geteuid());
        if (!privateFolder(dir, reason)) {
            reason = QStringLiteral("%1: %2").arg(dir, reason);
            return QString();
        }
    }
    const QString path = dir + QStringLiteral("/XRLConfigTool.lock");
    m_state->path = path;
    m_state->lock = std::make_unique<QLockFile>(path);
    // Only a dead owner makes the lock stale, never its age: an instance may run for days.
    m_state->lock->setStaleLockTime(0);
    return path;
}

singleinstance::Start InstanceLock::take(bool withFiles, QString& reason)
{
    if (!m_state->lock) {
        reason = QStringLiteral("no place for the lock");
        return singleinstance::Start::Refuse;
    }
    if (m_state->lock->tryLock(0))
        return singleinstance::Start::Run;
    // Only a lock held by a live instance means that one runs already.
    if (m_state->lock->error() == QLockFile::LockFailedError)
        return withFiles ? singleinstance::Start::HandOver : singleinstance::Start::LeaveSilently;
    const QString& path = m_state->path;
    reason = m_state->lock->error() == QLockFile::PermissionError
                 ? QStringLiteral("%1: permission denied").arg(path)
                 : QStringLiteral("%1: the lock file cannot be used").arg(path);
    return singleinstance::Start::Refuse;
}

void InstanceLock::release()
{
    if (m_state->lock)
        m_state->lock->unlock();
}

QString userDataHome()
{
    return backend::xdgDataHome();
}

} // namespace files
