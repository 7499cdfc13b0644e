/*
 * Reads and raises the soft RLIMIT_NOFILE; a failed read, no limit or a value beyond qint64 gives
 * -1.
 */
#include "platform/processlimits.h"

#include <algorithm>
#include <limits>

#include <sys/resource.h>

qint64 openFileLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return limit.rlim_cur > rlim_t(std::numeric_limits<qint64>::max()) ? -1 : qint64(limit.rlim_cur);
}

qint64 raiseOpenFileLimit(qint64 wanted)
{
    struct rlimit limit = {};
    // The test for wanted > 0 comes before the cast: a negative value would turn into a huge
    // rlim_t.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && wanted > 0 &&
        limit.rlim_cur < rlim_t(wanted)) {
        // Soft 1024, hard 4096, wanted 8192: raised is 4096.
        const rlim_t raised =
            limit.rlim_max == RLIM_INFINITY ? rlim_t(wanted) : std::min(limit.rlim_max, rlim_t(wanted));
        if (raised > limit.rlim_cur) {
            limit.rlim_cur = raised;
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    // Read afresh, so a failed setrlimit shows as the old limit.
    return openFileLimit();
}
