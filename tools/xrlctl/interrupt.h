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

} // namespace interrupt
