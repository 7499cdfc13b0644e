#include "platform/threadexit.h"

// glibc runs a thread's thread_local destructors before it frees the thread's
// storage: nothing to guard.
void protectThreadExit() {}
