#pragma once

// What a start of the tool does once it tried to take the single-instance lock
// (on Windows the mutex "XRLConfigTool", on Linux a lock file): decided here,
// apart from the system call, so that every answer of CreateMutex can be
// tried, also those Wine never gives.
namespace singleinstance {

// CreateMutex's GetLastError codes that mean "another instance runs".
constexpr unsigned long kAlreadyExists = 183; // ERROR_ALREADY_EXISTS: the mutex was there
constexpr unsigned long kAccessDenied = 5;    // ERROR_ACCESS_DENIED: there, held under rights this start lacks

enum class Start {
    Run,           // this is the only instance: go on
    LeaveSilently, // another runs and nothing is to be handed to it: exit 0, show nothing
    HandOver,      // another runs: hand the files to it, and report a failure to do so
    Refuse,        // the mutex could not be had for another reason: report it, exit 1
};

// created: CreateMutex returned a handle; error: GetLastError right after it;
// withFiles: the command line names files to open.
Start decide(bool created, unsigned long error, bool withFiles);

} // namespace singleinstance
