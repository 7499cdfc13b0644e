/* A preloaded library that counts the file-system calls a program makes below
 * one folder and fails one of them, as a full disk, a read-only mount or a
 * failing disk would.
 *
 *   XRL_FSFAULT_ROOT=DIR     only paths below DIR (and descriptors opened there) count
 *   XRL_FSFAULT_LOG=FILE     appends "K call path" for every counted call
 *   XRL_FSFAULT_FAIL=K:WHAT  fails the K-th counted call; WHAT is ENOSPC, EROFS,
 *                            EIO or SHORT (a write that stores half of its bytes,
 *                            after which the descriptor's next write is ENOSPC)
 *   XRL_FSFAULT_PAUSE=K:DIR  before the K-th counted call, writes "K\n" into the
 *                            FIFO DIR/reached and waits until DIR/resume (a FIFO)
 *                            is closed by its writer: a test does something at
 *                            that exact step (takes a lock) and lets it go on
 *
 * Counted: opens that may change a file (write access, O_CREAT, O_TRUNC,
 * O_APPEND, O_TMPFILE), mkdir of a folder not there yet, rename, link,
 * unlink, chmod, and on descriptors opened below the folder write, pwrite,
 * writev, fsync, fdatasync, ftruncate, fchmod, flock and the close of one
 * opened for writing. Reads are never counted or failed.
 *
 * A test program that preloads the library into itself (the window's tests)
 * reconfigures it between cases with xrl_fsfault_configure(), found by dlsym. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#define MAX_FDS 4096

struct tracked
{
    char path[PATH_MAX + 16];
    int inRoot;
    int writable;
    int full; /* a SHORT write happened: the disk is full for this descriptor */
};

static pthread_mutex_t g_lock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
static struct tracked g_fds[MAX_FDS];
static char g_root[PATH_MAX];
static size_t g_rootLength;
static char g_log[PATH_MAX];
static char g_pauseDir[PATH_MAX];
static long g_count;
static long g_failAt;
static int g_failErrno;
static int g_failShort;
static long g_pauseAt;

enum outcome
{
    PASS, /* do the real call */
    FAIL, /* return -1 with errno set */
    SHORT /* a write: store part of it */
};

#define REAL(name) real_##name
#define DECLARE_REAL(ret, name, ...)                                                                         \
    static ret (*real_##name)(__VA_ARGS__);                                                                  \
    static void load_##name(void)                                                                            \
    {                                                                                                        \
        if (!real_##name)                                                                                    \
            *(void**)(&real_##name) = dlsym(RTLD_NEXT, #name);                                               \
    }

DECLARE_REAL(int, open, const char*, int, ...)
DECLARE_REAL(int, open64, const char*, int, ...)
DECLARE_REAL(int, openat, int, const char*, int, ...)
DECLARE_REAL(int, openat64, int, const char*, int, ...)
DECLARE_REAL(int, __open_2, const char*, int)
DECLARE_REAL(int, __open64_2, const char*, int)
DECLARE_REAL(int, __openat_2, int, const char*, int)
DECLARE_REAL(int, __openat64_2, int, const char*, int)
DECLARE_REAL(int, creat, const char*, mode_t)
DECLARE_REAL(int, creat64, const char*, mode_t)
DECLARE_REAL(ssize_t, write, int, const void*, size_t)
DECLARE_REAL(ssize_t, pwrite, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, pwrite64, int, const void*, size_t, off_t)
DECLARE_REAL(ssize_t, writev, int, const struct iovec*, int)
DECLARE_REAL(int, fsync, int)
DECLARE_REAL(int, fdatasync, int)
DECLARE_REAL(int, ftruncate, int, off_t)
DECLARE_REAL(int, ftruncate64, int, off_t)
DECLARE_REAL(int, fchmod, int, mode_t)
DECLARE_REAL(int, chmod, const char*, mode_t)
DECLARE_REAL(int, flock, int, int)
DECLARE_REAL(int, close, int)
DECLARE_REAL(int, rename, const char*, const char*)
DECLARE_REAL(int, renameat, int, const char*, int, const char*)
DECLARE_REAL(int, renameat2, int, const char*, int, const char*, unsigned int)
DECLARE_REAL(int, link, const char*, const char*)
DECLARE_REAL(int, linkat, int, const char*, int, const char*, int)
DECLARE_REAL(int, unlink, const char*)
DECLARE_REAL(int, unlinkat, int, const char*, int)
DECLARE_REAL(int, mkdir, const char*, mode_t)
DECLARE_REAL(int, mkdirat, int, const char*, mode_t)

static int parseErrno(const char* name, int* isShort)
{
    *isShort = 0;
    if (strcmp(name, "ENOSPC") == 0)
        return ENOSPC;
    if (strcmp(name, "EROFS") == 0)
        return EROFS;
    if (strcmp(name, "EIO") == 0)
        return EIO;
    if (strcmp(name, "SHORT") == 0) {
        *isShort = 1;
        return ENOSPC;
    }
    return atoi(name);
}

static void configure(const char* root, const char* fail, const char* log, const char* pause)
{
    pthread_mutex_lock(&g_lock);
    g_root[0] = '\0';
    g_rootLength = 0;
    if (root && *root) {
        snprintf(g_root, sizeof g_root, "%s", root);
        g_rootLength = strlen(g_root);
        while (g_rootLength > 1 && g_root[g_rootLength - 1] == '/')
            g_root[--g_rootLength] = '\0';
    }
    snprintf(g_log, sizeof g_log, "%s", log ? log : "");
    g_count = 0;
    g_failAt = 0;
    g_failErrno = 0;
    g_failShort = 0;
    if (fail && *fail) {
        char* colon = NULL;
        g_failAt = strtol(fail, &colon, 10);
        if (colon && *colon == ':')
            g_failErrno = parseErrno(colon + 1, &g_failShort);
        if (!g_failErrno)
            g_failAt = 0;
    }
    g_pauseAt = 0;
    g_pauseDir[0] = '\0';
    if (pause && *pause) {
        char* colon = NULL;
        g_pauseAt = strtol(pause, &colon, 10);
        if (colon && *colon == ':')
            snprintf(g_pauseDir, sizeof g_pauseDir, "%s", colon + 1);
        else
            g_pauseAt = 0;
    }
    for (int fd = 0; fd < MAX_FDS; ++fd)
        g_fds[fd].full = 0;
    pthread_mutex_unlock(&g_lock);
}

/* For a program that preloads the library into itself: a new case (the count
 * starts again). Empty or null values switch that part off. */
__attribute__((visibility("default"))) void xrl_fsfault_configure(const char* root, const char* fail,
                                                                  const char* log)
{
    configure(root, fail, log, NULL);
}

/* How many calls have been counted since the last configuration. */
__attribute__((visibility("default"))) long xrl_fsfault_count(void)
{
    pthread_mutex_lock(&g_lock);
    const long count = g_count;
    pthread_mutex_unlock(&g_lock);
    return count;
}

__attribute__((constructor)) static void initialise(void)
{
    configure(getenv("XRL_FSFAULT_ROOT"), getenv("XRL_FSFAULT_FAIL"), getenv("XRL_FSFAULT_LOG"),
              getenv("XRL_FSFAULT_PAUSE"));
}

/* `path` made absolute (against the folder of `dirfd` or the working folder). */
static int absolutePath(int dirfd, const char* path, char* out, size_t size)
{
    if (!path)
        return 0;
    if (path[0] == '/') {
        snprintf(out, size, "%s", path);
        return 1;
    }
    char base[PATH_MAX];
    if (dirfd == AT_FDCWD) {
        if (!getcwd(base, sizeof base))
            return 0;
    } else {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
        const ssize_t n = readlink(link, base, sizeof base - 1);
        if (n <= 0)
            return 0;
        base[n] = '\0';
    }
    snprintf(out, size, "%s/%s", base, path);
    return 1;
}

static int inRoot(const char* path)
{
    return g_rootLength > 0 && strncmp(path, g_root, g_rootLength) == 0 &&
           (path[g_rootLength] == '/' || path[g_rootLength] == '\0');
}

static int trackedFd(int fd)
{
    return fd >= 0 && fd < MAX_FDS && g_fds[fd].inRoot;
}

static void appendLog(long k, const char* call, const char* path)
{
    if (!g_log[0])
        return;
    load_open();
    load_write();
    load_close();
    const int fd = REAL(open)(g_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    char line[PATH_MAX + 64];
    const int n = snprintf(line, sizeof line, "%ld %s %s\n", k, call, path);
    if (n > 0)
        REAL(write)(fd, line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
    REAL(close)(fd);
}

static void pauseHere(long k)
{
    char reached[PATH_MAX + 16];
    char resume[PATH_MAX + 16];
    snprintf(reached, sizeof reached, "%s/reached", g_pauseDir);
    snprintf(resume, sizeof resume, "%s/resume", g_pauseDir);
    load_open();
    load_write();
    load_close();
    int fd = REAL(open)(reached, O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        char line[32];
        const int n = snprintf(line, sizeof line, "%ld\n", k);
        REAL(write)(fd, line, (size_t)n);
        REAL(close)(fd);
    }
    fd = REAL(open)(resume, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[64];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        REAL(close)(fd);
    }
}

/* One counted call: logs it and says whether to fail it. */
static enum outcome count(const char* call, const char* path)
{
    pthread_mutex_lock(&g_lock);
    const long k = ++g_count;
    appendLog(k, call, path);
    const int pause = g_pauseAt == k;
    enum outcome result = PASS;
    if (g_failAt == k)
        result = g_failShort ? SHORT : FAIL;
    const int error = g_failErrno;
    pthread_mutex_unlock(&g_lock);
    if (pause)
        pauseHere(k);
    if (result != PASS)
        errno = error;
    return result;
}

static enum outcome countPath(const char* call, int dirfd, const char* path)
{
    char full[PATH_MAX];
    if (!absolutePath(dirfd, path, full, sizeof full) || !inRoot(full))
        return PASS;
    const enum outcome result = count(call, full);
    return result == SHORT ? FAIL : result;
}

static enum outcome countFd(const char* call, int fd)
{
    if (!trackedFd(fd))
        return PASS;
    return count(call, g_fds[fd].path);
}

static int changes(int flags)
{
    return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) ||
           (flags & O_TMPFILE) == O_TMPFILE;
}

static int opened(int dirfd, const char* path, int flags, int fd)
{
    if (fd < 0 || fd >= MAX_FDS)
        return fd;
    char full[PATH_MAX];
    g_fds[fd].inRoot = 0;
    if (absolutePath(dirfd, path, full, sizeof full) && inRoot(full)) {
        /* Named so that a log tells a folder's sync and an unnamed file apart. */
        const char* suffix = (flags & O_TMPFILE) == O_TMPFILE ? "/#tmpfile"
                             : (flags & O_DIRECTORY)          ? "/"
                                                              : "";
        snprintf(g_fds[fd].path, sizeof g_fds[fd].path, "%s%s", full, suffix);
        g_fds[fd].inRoot = 1;
        g_fds[fd].writable = changes(flags);
        g_fds[fd].full = 0;
    }
    return fd;
}

/* Before an open: -1 (errno set) when it is the one to fail. */
static int beforeOpen(int dirfd, const char* path, int flags)
{
    if (!changes(flags))
        return 0;
    char full[PATH_MAX];
    if (!absolutePath(dirfd, path, full, sizeof full) || !inRoot(full))
        return 0;
    if ((flags & O_TMPFILE) == O_TMPFILE)
        strncat(full, "/#tmpfile", sizeof full - strlen(full) - 1);
    return count("open", full) == PASS ? 0 : -1;
}

static mode_t modeOf(int flags, va_list args)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_BODY(realcall, dirfd)                                                                           \
    if (beforeOpen(dirfd, path, flags) < 0)                                                                  \
        return -1;                                                                                           \
    return opened(dirfd, path, flags, realcall);

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    load_open();
    OPEN_BODY(REAL(open)(path, flags, mode), AT_FDCWD)
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    load_open64();
    OPEN_BODY(REAL(open64)(path, flags, mode), AT_FDCWD)
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    load_openat();
    OPEN_BODY(REAL(openat)(dirfd, path, flags, mode), dirfd)
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    load_openat64();
    OPEN_BODY(REAL(openat64)(dirfd, path, flags, mode), dirfd)
}

int __open_2(const char* path, int flags)
{
    load___open_2();
    OPEN_BODY(REAL(__open_2)(path, flags), AT_FDCWD)
}

int __open64_2(const char* path, int flags)
{
    load___open64_2();
    OPEN_BODY(REAL(__open64_2)(path, flags), AT_FDCWD)
}

int __openat_2(int dirfd, const char* path, int flags)
{
    load___openat_2();
    OPEN_BODY(REAL(__openat_2)(dirfd, path, flags), dirfd)
}

int __openat64_2(int dirfd, const char* path, int flags)
{
    load___openat64_2();
    OPEN_BODY(REAL(__openat64_2)(dirfd, path, flags), dirfd)
}

int creat(const char* path, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    load_creat();
    OPEN_BODY(REAL(creat)(path, mode), AT_FDCWD)
}

int creat64(const char* path, mode_t mode)
{
    const int flags = O_WRONLY | O_CREAT | O_TRUNC;
    load_creat64();
    OPEN_BODY(REAL(creat64)(path, mode), AT_FDCWD)
}

/* A write: failed, made short (half of it stored), or passed. */
static enum outcome beforeWrite(const char* call, int fd, size_t* size)
{
    if (!trackedFd(fd))
        return PASS;
    if (g_fds[fd].full) {
        errno = ENOSPC;
        return FAIL;
    }
    const enum outcome result = countFd(call, fd);
    if (result == SHORT) {
        if (*size < 2) {
            errno = ENOSPC;
            return FAIL;
        }
        *size /= 2;
        g_fds[fd].full = 1;
    }
    return result;
}

ssize_t write(int fd, const void* data, size_t size)
{
    load_write();
    if (beforeWrite("write", fd, &size) == FAIL)
        return -1;
    return REAL(write)(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    load_pwrite();
    if (beforeWrite("pwrite", fd, &size) == FAIL)
        return -1;
    return REAL(pwrite)(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset)
{
    load_pwrite64();
    if (beforeWrite("pwrite", fd, &size) == FAIL)
        return -1;
    return REAL(pwrite64)(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count)
{
    load_writev();
    size_t size = 0;
    for (int i = 0; i < count; ++i)
        size += parts[i].iov_len;
    const size_t wanted = size;
    const enum outcome result = beforeWrite("writev", fd, &size);
    if (result == FAIL)
        return -1;
    if (size == wanted)
        return REAL(writev)(fd, parts, count);
    /* Short: the first `size` bytes, part by part. */
    ssize_t done = 0;
    load_write();
    for (int i = 0; i < count && (size_t)done < size; ++i) {
        size_t take = parts[i].iov_len;
        if (take > size - (size_t)done)
            take = size - (size_t)done;
        const ssize_t n = REAL(write)(fd, parts[i].iov_base, take);
        if (n < 0)
            return done > 0 ? done : -1;
        done += n;
    }
    return done;
}

#define FD_CALL(name, fd, realcall)                                                                          \
    load_##name();                                                                                           \
    if (countFd(#name, fd) != PASS)                                                                          \
        return -1;                                                                                           \
    return realcall;

int fsync(int fd)
{
    FD_CALL(fsync, fd, REAL(fsync)(fd))
}
int fdatasync(int fd)
{
    FD_CALL(fdatasync, fd, REAL(fdatasync)(fd))
}
int ftruncate(int fd, off_t length)
{
    FD_CALL(ftruncate, fd, REAL(ftruncate)(fd, length))
}
int ftruncate64(int fd, off_t length)
{
    load_ftruncate64();
    if (countFd("ftruncate", fd) != PASS)
        return -1;
    return REAL(ftruncate64)(fd, length);
}
int fchmod(int fd, mode_t mode)
{
    FD_CALL(fchmod, fd, REAL(fchmod)(fd, mode))
}
int flock(int fd, int operation)
{
    /* Unlocking never fails on a real system. */
    load_flock();
    if ((operation & LOCK_UN) == 0 && countFd("flock", fd) != PASS)
        return -1;
    return REAL(flock)(fd, operation);
}

int close(int fd)
{
    load_close();
    int fail = 0;
    int error = 0;
    if (trackedFd(fd)) {
        if (g_fds[fd].writable && countFd("close", fd) != PASS) {
            fail = 1;
            error = errno;
        }
        g_fds[fd].inRoot = 0;
    }
    /* As Linux does: the descriptor is gone even when close reports an error. */
    const int result = REAL(close)(fd);
    if (fail) {
        errno = error;
        return -1;
    }
    return result;
}

#define PATH_CALL(name, dirfd, path, realcall)                                                               \
    load_##name();                                                                                           \
    if (countPath(#name, dirfd, path) != PASS)                                                               \
        return -1;                                                                                           \
    return realcall;

int chmod(const char* path, mode_t mode)
{
    PATH_CALL(chmod, AT_FDCWD, path, REAL(chmod)(path, mode))
}
int unlink(const char* path)
{
    PATH_CALL(unlink, AT_FDCWD, path, REAL(unlink)(path))
}
int unlinkat(int dirfd, const char* path, int flags)
{
    PATH_CALL(unlinkat, dirfd, path, REAL(unlinkat)(dirfd, path, flags))
}

/* Two paths: counted when either is below the folder (the target is logged). */
static enum outcome countTwo(const char* call, int fromFd, const char* from, int toFd, const char* to)
{
    char a[PATH_MAX];
    char b[PATH_MAX];
    const int fromIn = absolutePath(fromFd, from, a, sizeof a) && inRoot(a);
    const int toIn = absolutePath(toFd, to, b, sizeof b) && inRoot(b);
    if (!fromIn && !toIn)
        return PASS;
    return count(call, toIn ? b : a) == PASS ? PASS : FAIL;
}

int rename(const char* from, const char* to)
{
    load_rename();
    if (countTwo("rename", AT_FDCWD, from, AT_FDCWD, to) != PASS)
        return -1;
    return REAL(rename)(from, to);
}

int renameat(int fromFd, const char* from, int toFd, const char* to)
{
    load_renameat();
    if (countTwo("rename", fromFd, from, toFd, to) != PASS)
        return -1;
    return REAL(renameat)(fromFd, from, toFd, to);
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags)
{
    load_renameat2();
    if (countTwo("rename", fromFd, from, toFd, to) != PASS)
        return -1;
    return REAL(renameat2)(fromFd, from, toFd, to, flags);
}

/* A link names a new file: counted when the new name is below the folder. */
int link(const char* from, const char* to)
{
    load_link();
    if (countPath("link", AT_FDCWD, to) != PASS)
        return -1;
    return REAL(link)(from, to);
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags)
{
    load_linkat();
    if (countPath("link", toFd, to) != PASS)
        return -1;
    return REAL(linkat)(fromFd, from, toFd, to, flags);
}

/* A folder that is there already answers EEXIST before any space or mount is
 * looked at: only a folder that would be made counts. */
static int folderMissing(int dirfd, const char* path)
{
    struct stat info;
    return fstatat(dirfd, path, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

int mkdir(const char* path, mode_t mode)
{
    load_mkdir();
    const int saved = errno;
    if (folderMissing(AT_FDCWD, path)) {
        errno = saved;
        if (countPath("mkdir", AT_FDCWD, path) != PASS)
            return -1;
    }
    errno = saved;
    return REAL(mkdir)(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    load_mkdirat();
    const int saved = errno;
    if (folderMissing(dirfd, path)) {
        errno = saved;
        if (countPath("mkdir", dirfd, path) != PASS)
            return -1;
    }
    errno = saved;
    return REAL(mkdirat)(dirfd, path, mode);
}
