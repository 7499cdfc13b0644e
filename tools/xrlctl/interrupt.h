#pragma once

// SIGINT, SIGTERM and SIGHUP (a dropped ssh session) during a write: the half
// in flight is finished, the write stops before its next step, is recorded as
// "interrupted" and xrlctl exits with 128 + the signal (130, 143, 129). Once
// both halves are in the device a signal stops only the wait for the audit
// trail's lock: the write is done and says so. A closed output (SIGPIPE) and a
// file-size limit (SIGXFSZ) never stop a write: printing fails quietly, a
// file's write fails with its error. Outside a write the signals end xrlctl at
// once, as usual.
namespace interrupt {

// Catches the signals from now on (write and restore call it before the ports).
void catchDuringWrites();

// Whether one of them came since; safe to ask from any thread.
bool requested();

// The signal that came (SIGINT, SIGTERM or SIGHUP), 0 when none did.
int signalNumber();

// Installs the handler for the signals the system has, as it allows: with
// sigaction and SA_RESTART on a POSIX system (interrupt_unix.cpp), so that a
// read or write of the line a signal breaks into is resumed, SIGPIPE and
// SIGXFSZ ignored; with the C runtime's signal() on Windows (interrupt_win.cpp),
// where Ctrl+C comes on a thread of its own and interrupts no call, and which
// has neither SIGHUP nor SIGPIPE.
void installHandler(void (*handler)(int));

// Whether a repeat of `number` while the first signal is being honoured ends
// xrlctl at once: a second Ctrl+C or kill does; a second hangup does not (the
// terminal and the shell both send one when a session drops).
bool repeatEndsAtOnce(int number);

} // namespace interrupt
