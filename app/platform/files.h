#pragma once

#include "platform/singleinstance.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// Files and folders that belong to this user alone: the audit trail, the
// backups, the recovery file, the diagnostic log, the single-instance lock.
// One interface for both systems; files_unix.cpp (owner uid, mode bits,
// O_NOFOLLOW) and files_win.cpp (owner SID, a protected DACL, reparse points)
// do the real check on theirs, or fail saying why: none reports a check as
// passed that it could not make.
namespace files {

// Why a path was refused, for a caller that words one case its own way.
enum class Problem {
    None,
    Missing,       // nothing at the path (only reported where that is not an error to the caller)
    Link,          // a symbolic link, a junction or another reparse point
    NotFolder,
    NotRegular,    // a folder, a FIFO, a device...
    OtherOwner,    // owned by another user
    Looser,        // others may use it (a folder is then tightened, where it can be)
    CannotTighten, // others may use it, and that could not be changed
    TooLarge,      // more than the reader takes
    System,        // the system refused (the reason has its words)
};

// Creates `folder` and each missing part of its path owner-only; the last
// folder, when it exists already, is checked: a link or another user's folder
// is refused, one others may use is made owner-only (refused when it cannot be).
bool makeOwnerFolder(const QString& folder, QString& reason);

// The same check and tightening for an existing folder alone.
bool tightenFolder(const QString& folder, QString& reason);

// Creates `path` owner-only, only when nothing is there yet, and fills it
// (synced to disk); `taken` says the name was in use (and nothing was written).
bool createExclusive(const QString& path, const QByteArray& data, bool& taken, QString& reason);

// Replaces `path` with data the durable way (a temporary file beside it,
// synced, renamed over it), then makes it owner-only.
bool writeOwnerOnly(const QString& path, const QByteArray& data, QString& reason);

// Makes an existing file owner-only (its mode, or on Windows its DACL).
bool makeFileOwnerOnly(const QString& path, QString& reason);

// A path the tool took from its own data (a recent file, the origin of a kept
// policy) is followed through a symbolic link only to a file of this user's own.
// Problem::None when `path` is no link or leads to such a file; OtherOwner when
// the file it leads to belongs to another user; Missing when it leads nowhere;
// System with the reason.
Problem linkedFileProblem(const QString& path, QString& reason);

// How a file of this user's is opened by openOwnFile.
enum class Open {
    Read,    // only an existing one; any owner (what was asked to be read)
    ReadOwn, // only an existing one of this user's own, left as it is (what the tool kept for itself)
    Append,  // created when missing; this user's alone (tightened)
    Replace, // created when missing, emptied; this user's alone, one name only (no hard link)
};

// Opens only a regular file, never through a link and never blocking (a
// FIFO in its place is refused, not waited on). A C runtime descriptor
// (close with ::close / _close), or -1 with the reason and the problem.
// Read of a missing file gives -1 with Problem::Missing and an empty reason.
int openOwnFile(const QString& path, Open how, QString& reason, Problem* problem = nullptr);

// Reads the whole of a file of this user's own (Open::ReadOwn) of at most
// `limit` bytes. A missing file gives false with Problem::Missing and an empty reason.
bool readOwnFile(const QString& path, qint64 limit, QByteArray& data, QString& reason, Problem* problem = nullptr);

// How appendLine waits for another writer's lock on a file.
struct LockWait
{
    int limitMs = 0;            // then it gives up
    int whenStoppedMs = 0;      // once `stop` says so, it waits no longer than this
    std::function<bool()> stop; // may be empty: never stopped
};

// Appends `line` (one line, its '\n' included) to the file open on `fd` (an
// Open::Append descriptor of openOwnFile) under an exclusive lock of the whole
// file, in one write: writers in other threads and processes never interleave
// within a line. The writers of this process queue for `path` first: the one
// that takes the file's lock appends its line and every line queued by then
// in one write and one sync, and each of those writers returns once its line
// is on disk; another program's lock is looked at again within a millisecond.
// `wait` bounds each writer's wait, in the queue as at the lock. The lock is
// given up again before it returns. A last line of the file without its line break gets one
// first. A line that does not arrive whole, or that the disk does not take, is
// cut off again. False with the reason (which names `path`) on failure.
bool appendLine(int fd, QByteArray line, const QString& path, const LockWait& wait, QString& reason);

// Reads at most `size` bytes of a descriptor of openOwnFile, at its position
// or (readAt) at `offset`, again when a signal interrupts the read: the count,
// 0 at the end, -1 on an error (errno says which).
qint64 readSome(int fd, char* buffer, qint64 size);
qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset);

// Closes a descriptor of openOwnFile.
void closeFile(int fd);

// The user's name as the system has it (the audit trail records it).
QString userName();

// Where this user's own data lives: %LOCALAPPDATA% on Windows (never roamed),
// elsewhere $XDG_DATA_HOME or ~/.local/share; a relative value is no place for
// data and counts as unset.
QString userDataHome();

// The tool's own folder in userDataHome(): the audit trail, the backups and
// the recovery file live there.
QString dataFolder();

// One instance per user: on Linux a QLockFile in the user's runtime folder
// (or an owner-only folder of the temporary folder); on Windows the named
// mutex "XRLConfigTool" of the logon session. Held until release() or the
// end of the process, however it ends.
class InstanceLock
{
public:
    InstanceLock();
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Where the running instance is found: the hand-over channel is named
    // after it. Empty, with the reason, when no place of the user's own is to be had.
    QString place(QString& reason);

    // Tries once, without waiting. `withFiles`: the command line names files to open.
    singleinstance::Start take(bool withFiles, QString& reason);

    void release();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// What each system's backend gives the shared part (files.cpp), and the
// shared part's own helpers for the backends; not for callers.
namespace backend {

// $XDG_DATA_HOME, or ~/.local/share when it is unset or relative: the POSIX
// place, and Windows' when %LOCALAPPDATA% is not to be had.
QString xdgDataHome();

// Creates one folder owner-only; true when it was made or is there already.
bool makeFolder(const QString& path, QString& error);

// Looks at an existing folder without following a link: Problem::None when it
// is this user's alone; Looser with what lets others in; System with the error.
Problem examineFolder(const QString& path, QString& error);

// Makes an existing folder (never a link) owner-only, and checks that it is.
bool tightenFolder(const QString& path, QString& error);

// Tries once, without waiting, to take the exclusive lock of the whole file
// open on `fd`; Failed leaves the cause in errno.
enum class Lock { Taken, Busy, Failed };
Lock tryLockFile(int fd);

// Gives up the lock tryLockFile took, before the descriptor is closed: the
// next writer of this process is let in as soon as the line is written.
void unlockFile(int fd);

// One positioned read (pread); -1 with errno on an error.
qint64 readAt(int fd, char* buffer, qint64 size, qint64 offset);

// The file's data on disk (fdatasync); false with errno on an error.
bool syncData(int fd);

} // namespace backend

#ifdef _WIN32
// The Windows decisions, apart from the calls that feed them, so that they can
// be tried on every value, also those Wine cannot produce.
namespace win {

// What the attributes Windows reports for a path (FindFirstFileW,
// GetFileAttributesW, GetFileInformationByHandle) make of it. A reparse point is
// a link whatever else it is: a junction is a folder that points elsewhere.
enum class Kind { Missing, Link, Folder, Regular, Other };
Kind kindOf(unsigned long attributes);

// Whether the security descriptor's owner is `user` (a SID) or the
// Administrators group: what an elevated run of the same user (the installer's
// last page starts one) makes belongs to that group unless it says otherwise,
// and an administrator is no other user to keep out.
bool ownedBy(void* securityDescriptor, void* user);

// Whether the DACL lets nobody but `user` and SYSTEM in: a null DACL (everyone
// may do everything) is not, nor an allowing ACE for any other SID (also one
// only handed down to new files). Deny ACEs only take access away: no reason to tighten.
bool ownerOnly(void* dacl, void* user);

} // namespace win
#endif

} // namespace files
