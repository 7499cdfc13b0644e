#include "platform/singleinstance.h"

namespace singleinstance {

Start decide(bool created, unsigned long error, bool withFiles)
{
    // 183 comes with a handle to the existing mutex, 5 without one: either
    // way an instance runs, and this start is not the one to show a window.
    if (error == kAlreadyExists || error == kAccessDenied)
        return withFiles ? Start::HandOver : Start::LeaveSilently;
    return created ? Start::Run : Start::Refuse;
}

} // namespace singleinstance
