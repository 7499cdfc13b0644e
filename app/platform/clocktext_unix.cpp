/*
 * Breaks seconds down into the caller's std::tm; a null result means failure.
 */
#include "platform/clocktext.h"

namespace clocktext {

bool brokenDown(std::time_t seconds, bool local, std::tm& into)
{
    return (local ? ::localtime_r(&seconds, &into) : ::gmtime_r(&seconds, &into)) != nullptr;
}

} // namespace clocktext
