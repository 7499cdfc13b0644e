#include "platform/processlimits.h"

qint64 openFileLimit()
{
    return -1;
}
