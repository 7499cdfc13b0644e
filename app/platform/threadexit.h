#pragma once

// Called first in main, before any regular expression is matched: keeps the
// exit of the process's worker threads from faulting where the platform's
// thread_local destructors cannot run safely (threadexit_win.cpp says where).
void protectThreadExit();
