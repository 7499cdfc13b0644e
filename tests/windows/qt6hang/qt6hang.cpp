// Why a Qt 6 program for Windows built with mingw-w64 (GCC 12, posix threads)
// may never exit after one of its worker threads matched a regular expression.
//
//   qt6hang order   a thread_local's destructor against the thread's storage
//   qt6hang fault   the same, and the destructor faults on what it read, as Qt's does
//
// GCC for mingw-w64 keeps thread_local variables in emulated TLS (libgcc's
// __emutls_get_address), whose per-thread blocks are freed by a winpthreads
// key destructor. libstdc++ runs a thread's thread_local destructors from
// another winpthreads key destructor. winpthreads calls key destructors in the
// order the keys were made, and the emulated-TLS key is made first (by the
// first thread_local anything touches): at a thread's exit its storage is
// freed, and its thread_local destructors then run on freed memory.
//
// "order" shows that: exit 1 when the destructor ran after the thread's storage
// was freed, 0 when it ran on intact storage, 2 when it did not run.
//
// Qt 6.4's QRegularExpression keeps a thread's PCRE2 JIT stack in a
// thread_local std::unique_ptr, which every JIT match touches. At the worker's
// exit its destructor reads the pointer from freed memory; in xrlctl that read
// gives a heap free-list link, and pcre2_jit_stack_free faults on it (Wine 8,
// WINEDEBUG=+seh,+relay: "exception c0000005 in TLS callback ... libwinpthread
// ... THREAD_DETACH"). Whether the freed bytes still read as null depends on the
// heap around them, which is why a small program's regex thread usually exits.
//
// "fault" shows what such a fault does, without depending on the heap: the
// destructor, finding its storage freed, reads through a pointer that is not
// one. Wine catches the fault around winpthreads' TLS callback, which was
// calling key destructors with winpthreads' key lock held; the lock stays
// taken. main prints "thread joined" and returns, and the process's exit then
// waits for that lock (libstdc++ deletes its key) for ever: run it with a time-out.
//
// The tool's programs turn Qt's regex JIT off at start (platform/threadexit.h),
// so Qt never touches that thread_local. Built by the Windows build;
// scripts/test-windows runs "order" and prints its verdict.
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace {

constexpr unsigned kIntact = 0x5afe5afeu;

thread_local unsigned t_marker = 0;

enum class Seen
{
    NotRun,
    Intact,
    Freed
};
Seen g_seen = Seen::NotRun;
bool g_faultWhenFreed = false;
// Not a pointer to anything (volatile: the compiler may not reason about it).
unsigned* volatile g_notAPointer = reinterpret_cast<unsigned*>(sizeof(unsigned));

// Its destructor asks for the thread's storage again: once the emulated-TLS
// blocks are freed, the thread gets fresh, zeroed ones (another address, no marker).
struct Probe
{
    Probe() : self(this) {}
    ~Probe();
    Probe* self;
};

thread_local Probe t_probe;

Probe* probeAddress()
{
    return &t_probe;
}

Probe::~Probe()
{
    const bool intact = probeAddress() == self && t_marker == kIntact;
    g_seen = intact ? Seen::Intact : Seen::Freed;
    if (!intact && g_faultWhenFreed) {
        // What Qt's destructor does with the pointer it read from freed memory.
        *g_notAPointer = kIntact;
    }
}

DWORD WINAPI probeThread(void*)
{
    t_marker = kIntact;
    // Touching it constructs it and registers its destructor for this thread's exit.
    return probeAddress()->self == probeAddress() ? 0 : 1;
}

int run(bool fault)
{
    g_faultWhenFreed = fault;
    // As in any real program: some thread_local was touched before the first
    // thread_local with a destructor.
    t_marker = 1;
    HANDLE thread = ::CreateThread(nullptr, 0, probeThread, nullptr, 0, nullptr);
    if (!thread) {
        std::printf("CreateThread failed: %lu\n", ::GetLastError());
        return 3;
    }
    // Signalled once the thread has finished exiting, its TLS callbacks included.
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    if (fault) {
        std::printf("thread joined; main returns\n");
        std::fflush(stdout);
    }
    switch (g_seen) {
    case Seen::Intact:
        std::printf("order: the thread_local's destructor ran on the thread's intact storage\n");
        return 0;
    case Seen::Freed:
        std::printf("order: the thread_local's destructor ran after the thread's storage was freed "
                    "(emulated TLS released first)\n");
        return 1;
    case Seen::NotRun:
        break;
    }
    std::printf("order: the thread_local's destructor did not run at the thread's exit\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "order") == 0)
        return run(false);
    if (argc == 2 && std::strcmp(argv[1], "fault") == 0)
        return run(true);
    std::fprintf(stderr, "usage: qt6hang order | fault\n");
    return 2;
}
