#pragma once
// Windows (mingw-w64): the calls of the audit trail on a C runtime descriptor
// (app/device/auditlog.cpp) that the C runtime lacks, mapped onto Win32.
// Who owns the trail, links and ACLs are platform/files.h's business, not this.
#include <io.h>
#include <sys/types.h>
#include <windows.h>

#include <cerrno>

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
