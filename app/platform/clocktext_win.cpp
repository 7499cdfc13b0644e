#include "platform/clocktext.h"

namespace clocktext {

bool brokenDown(std::time_t seconds, bool local, std::tm& into)
{
    // The C runtime's secure forms fill the caller's structure: no shared buffer.
    return (local ? ::localtime_s(&into, &seconds) : ::gmtime_s(&into, &seconds)) == 0;
}

} // namespace clocktext
