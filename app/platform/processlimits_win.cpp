/*
 * Both calls answer -1, and the wanted limit is ignored.
 */
#include "platform/processlimits.h"

qint64 openFileLimit()
{
    return -1;
}

qint64 raiseOpenFileLimit(qint64)
{
    return -1;
}
