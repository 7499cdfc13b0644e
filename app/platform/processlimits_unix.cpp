#include "platform/processlimits.h"

#include <limits>

#include <sys/resource.h>

qint64 openFileLimit()
{
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return limit.rlim_cur > rlim_t(std::numeric_limits<qint64>::max()) ? -1 : qint64(limit.rlim_cur);
}
