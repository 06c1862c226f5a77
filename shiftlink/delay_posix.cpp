// Microsecond busy wait on the monotonic clock, which every POSIX system
// keeps in nanoseconds and which no change of the wall clock moves.
#include "shiftlink.h"

#include <time.h>

#include <cstdint>

namespace {

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

int32_t DelayMicroseconds(int32_t microseconds) {
    const int64_t start = NowNs();
    const int64_t wait = static_cast<int64_t>(microseconds) * 1000;
    // At least one reading after the start, as on Windows, however short the wait.
    while (NowNs() - start < wait) {
    }
    return 0;
}
