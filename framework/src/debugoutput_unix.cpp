/*
 * Sends each line to syslog at debug priority; openlog keeps the ident pointer, uncopied.
 */
#include "debugoutput.h"

#include <syslog.h>

namespace debugoutput {

void open(const char* ident)
{
    openlog(ident, LOG_PID, LOG_USER);
}

void write(const char* line)
{
    syslog(LOG_USER | LOG_DEBUG, "%s", line);
}

void close()
{
    closelog();
}

} // namespace debugoutput
