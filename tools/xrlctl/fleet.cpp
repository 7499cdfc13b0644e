/*
 * Derives the default number of ports worked on at once from the process's open-file limit.
 */
#include "fleet.h"

#include "platform/processlimits.h"

int defaultPortJobs()
{
    const qint64 limit = openFileLimit();
    if (limit < 0)
        return kMaxDefaultJobs;
    // A limit below the reserve counts as no room; the clamp then gives the minimum.
    const qint64 room = limit > kReservedFiles ? limit - kReservedFiles : 0;
    return int(std::clamp<qint64>(room / kFilesPerPort, kMinDefaultJobs, kMaxDefaultJobs));
}
