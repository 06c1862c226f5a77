// The stop request: one flag that a handler sets and the run reads.
#include "stop.h"

#include "shiftlink.h"

#include <atomic>

namespace {

// Lock-free, so that setting it is safe in a signal handler too.
std::atomic<int> Stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag must be lock-free");

// How long a wait may go on without looking at the flag: a probe's slow
// exchange waits up to 0.1 s at a time, 27 times over.
const int32_t SliceUs = 1000;

}  // namespace

void AskStop() { Stop.store(1); }

int StopAsked() { return Stop.load(); }

int32_t WaitUnlessStopped(int32_t microseconds) {
    for (int32_t left = microseconds; left > 0; left -= SliceUs) {
        if (StopAsked()) return 1;
        DelayMicroseconds(left < SliceUs ? left : SliceUs);
    }
    return StopAsked();
}
