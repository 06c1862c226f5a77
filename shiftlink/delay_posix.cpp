// Microsecond busy wait on the monotonic clock, which every POSIX system
// keeps in nanoseconds and which no change of the wall clock moves.
#include "shiftlink.h"

#include "monotonic.h"

#include <cstdint>

int32_t DelayMicroseconds(int32_t microseconds) {
    const auto start = MonotonicClock::now();
    const auto wait = std::chrono::microseconds(microseconds);
    // At least one reading after the start, as on Windows, however short the wait.
    while (MonotonicClock::now() - start < wait) {
    }
    return 0;
}
