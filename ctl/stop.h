// Stopping serio8ctl from outside: Ctrl+C, Ctrl+Break or the console closing
// (and on other systems a signal) ask for it, and every loop and every wait
// of a run looks, so that any mode ends within a few milliseconds and leaves
// through the one exit that closes the port. Only the handler that asks is
// the platform's (console.h); the request and the looking are plain C++.
#ifndef SERIO8_CTL_STOP_H
#define SERIO8_CTL_STOP_H

#include <cstdint>

// Asks the run to stop. Safe in a signal handler and from any thread.
void AskStop();

// 1 once a stop was asked, else 0.
int StopAsked();

// A wait for the exchange (shiftlink's ShiftWait): busy-waits at least
// `microseconds` in slices of at most a millisecond, and returns 1 as soon as
// a stop is asked (0 when the time has passed without one).
int32_t WaitUnlessStopped(int32_t microseconds);

#endif
