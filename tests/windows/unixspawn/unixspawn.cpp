// What Wine hands back when CreateProcessW starts a Unix program (as the
// serial tests do with /bin/ln to re-point a port's link): it reports success
// but does not fill in PROCESS_INFORMATION, so hProcess, hThread and the IDs
// are what was left on its stack. A caller that closes those "handles" closes
// whatever handle of its own the value names (its low two bits do not count):
// in tst_winserial an hThread of 0x1f closed 0x1c, the process's
// HKEY_LOCAL_MACHINE handle, after which every look-up under
// HKEY_LOCAL_MACHINE failed and the port watch's rescans found no port.
//
//   unixspawn.exe [Z:\bin\true]
//
// Says on one line what it was handed; exits 1 when that is not the started
// program's handles and IDs, 0 when it is (or no handle was handed back), 2
// when the program could not be started.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// A handle value this process holds now, whatever it is.
bool held(HANDLE handle)
{
    DWORD flags = 0;
    return handle && ::GetHandleInformation(handle, &flags);
}

} // namespace

int main(int argc, char** argv)
{
    wchar_t program[MAX_PATH] = L"Z:\\bin\\true";
    if (argc > 1)
        std::swprintf(program, MAX_PATH, L"%hs", argv[1]);
    wchar_t command[] = L"unixspawn-child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("unixspawn: %ls did not start (error %lu)\n", program, ::GetLastError());
        return 2;
    }
    const bool ownProcess = process.dwProcessId != 0 && ::GetProcessId(process.hProcess) == process.dwProcessId;
    const bool ownThread = process.dwThreadId != 0 && ::GetThreadId(process.hThread) == process.dwThreadId;
    std::printf("unixspawn: hProcess=%p%s hThread=%p%s dwProcessId=%lu dwThreadId=%lu: ",
                static_cast<void*>(process.hProcess), held(process.hProcess) ? " (held)" : "",
                static_cast<void*>(process.hThread), held(process.hThread) ? " (held)" : "", process.dwProcessId,
                process.dwThreadId);
    if (ownProcess && ownThread) {
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
        std::printf("the started program's own\n");
        return 0;
    }
    if (!process.hProcess && !process.hThread) {
        std::printf("no handles\n");
        return 0;
    }
    // Not closed: a value this process holds would be someone else's handle.
    std::printf("not the started program's handles and IDs (left over, not to be closed)\n");
    return 1;
}
