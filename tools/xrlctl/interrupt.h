#pragma once

// SIGINT and SIGTERM during a write: the half in flight is finished, the write
// stops before its next step, is recorded as "interrupted" and xrlctl exits
// with 128 + the signal (130, 143). Outside a write the signals end xrlctl at
// once, as usual.
namespace interrupt {

// Catches both signals from now on (write and restore call it before the ports).
void catchDuringWrites();

// Whether one of them came since; safe to ask from any thread.
bool requested();

// The signal that came (SIGINT or SIGTERM), 0 when none did.
int signalNumber();

// Installs the handler for both signals, as the system allows: with sigaction
// and SA_RESTART on a POSIX system (interrupt_unix.cpp), so that a read or
// write of the line a signal breaks into is resumed; with the C runtime's
// signal() on Windows (interrupt_win.cpp), where Ctrl+C comes on a thread of
// its own and interrupts no call.
void installHandler(void (*handler)(int));

} // namespace interrupt
