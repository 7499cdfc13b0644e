#pragma once
// Windows (mingw-w64): the few POSIX calls of the audit trail
// (app/device/auditlog.cpp) that the C runtime lacks, mapped onto Win32.
// Only the Windows build has this folder on its include path.
#include <fcntl.h>
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <windows.h>

#ifndef O_NOFOLLOW
// The CRT's _open has no such flag; the audit trail lives in the user's
// %LOCALAPPDATA%, where nobody else can plant a link.
#define O_NOFOLLOW 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0 // no FIFOs in a Windows folder
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

struct passwd
{
    char* pw_name;
};

// The logged-on user's name (GetUserNameA), as the audit trail records it.
inline passwd* getpwuid(int)
{
    static thread_local char name[257];
    static thread_local passwd entry;
    DWORD size = DWORD(sizeof name);
    if (!::GetUserNameA(name, &size))
        return nullptr;
    entry.pw_name = name;
    return &entry;
}

// The CRT reports every file as owned by uid 0: "this user" is 0 as well.
inline int geteuid()
{
    return 0;
}

// Windows files have ACLs, not mode bits; the folder's ACL is what protects them.
inline int fchmod(int, mode_t)
{
    return 0;
}

// The trail's folder is made part by part from a path written with '/' and a
// leading '/': "/C:" is the drive itself, "/C:/Users" a folder on it.
inline int mkdir(const char* path, mode_t)
{
    if (path[0] == '/' && path[1] && path[2] == ':') {
        if (path[3] == '\0') {
            errno = EEXIST;
            return -1;
        }
        return ::_mkdir(path + 1);
    }
    return ::_mkdir(path);
}

#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#endif

// stat that tells a symbolic link or junction (a reparse point) by S_IFLNK.
inline int lstat(const char* path, struct stat* info)
{
    const DWORD attributes = ::GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        *info = {};
        info->st_mode = S_IFLNK;
        return 0;
    }
    return ::stat(path, info);
}

#ifndef LOCK_SH
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#endif

// A whole-file lock as flock gives it, with LockFileEx on the descriptor's handle.
inline int flock(int fd, int operation)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED whole{};
    if (operation & LOCK_UN)
        return ::UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : (errno = EINVAL, -1);
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB)
        flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (::LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &whole))
        return 0;
    errno = ::GetLastError() == ERROR_LOCK_VIOLATION ? EWOULDBLOCK : EINVAL;
    return -1;
}

inline int fdatasync(int fd)
{
    return ::_commit(fd);
}

inline ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = DWORD(quint64(offset) & 0xffffffffu);
    at.OffsetHigh = DWORD(quint64(offset) >> 32);
    DWORD got = 0;
    // A positioned read moves the file pointer; an O_APPEND writer seeks to the end anyway.
    if (!::ReadFile(handle, buffer, DWORD(count), &got, &at))
        return -1;
    return ssize_t(got);
}
