#include "fleet.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

int defaultPortJobs()
{
#ifdef _WIN32
    // Lines and threads are handles there, which no per-process limit of the
    // size of RLIMIT_NOFILE bounds.
    return kMaxDefaultJobs;
#else
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kMaxDefaultJobs;
    const rlim_t room = limit.rlim_cur > rlim_t(kReservedFiles) ? limit.rlim_cur - rlim_t(kReservedFiles) : 0;
    return int(std::clamp<rlim_t>(room / rlim_t(kFilesPerPort), 1, rlim_t(kMaxDefaultJobs)));
#endif
}
