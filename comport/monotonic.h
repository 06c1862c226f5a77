// The one clock of the library, the exchange and serio8ctl: monotonic, so
// that no change of the wall clock (an NTP step, a user's date) moves a read's
// deadline, a period or a busy wait. std::chrono::steady_clock is that clock
// on every platform built here: CLOCK_MONOTONIC on Linux, the performance
// counter on Windows. Not part of the library's interface (comport.h).
#ifndef SERIO8_MONOTONIC_H
#define SERIO8_MONOTONIC_H

#include <chrono>
#include <cstdint>

using MonotonicClock = std::chrono::steady_clock;

// The clock's reading in whole microseconds or milliseconds since a start of
// its own (the machine's boot on Linux): only differences mean anything.
inline int64_t MonotonicMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(MonotonicClock::now().time_since_epoch()).count();
}

inline int64_t MonotonicMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicClock::now().time_since_epoch()).count();
}

#endif
