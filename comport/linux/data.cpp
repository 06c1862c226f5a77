// Serial data on POSIX: time-outs with the meaning the library gives them on
// Windows, block transfers, queues, XON/XOFF characters and line errors.
//
// The descriptor is non-blocking; every wait is a poll() against a deadline
// on the monotonic clock. termios' own VMIN/VTIME cannot stand in: they are
// ignored on a non-blocking descriptor, count tenths of a second and end at
// 25.5 s.
#include "backend.h"
#include "configure.h"
#include "errors.h"
#include "monotonic.h"
#include "ports.h"
#include "request.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// All bits set: Windows' MAXDWORD, what -1 becomes.
const uint32_t Maximum = 0xFFFFFFFFu;

// No deadline: wait as long as it takes.
const int64_t Never = -1;

// Deadlines further off than this are no deadline: they would overflow.
const uint64_t LongestWaitMs = uint64_t{1} << 40;

// constant + multiplier * length from now, or Never when both are 0.
int64_t TotalDeadline(uint32_t constant, uint32_t multiplier, int32_t length) {
    const uint64_t total = uint64_t{multiplier} * static_cast<uint64_t>(length) + constant;
    if (total == 0 || total > LongestWaitMs) return Never;
    return MonotonicMilliseconds() + static_cast<int64_t>(total);
}

// Nothing at all to see on the line: no byte, no hang-up, no error.
bool NothingToRead(int descriptor) {
    pollfd p = {descriptor, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready == 0;
}

int64_t Earlier(int64_t a, int64_t b) {
    if (a == Never) return b;
    if (b == Never) return a;
    return a < b ? a : b;
}

// Waits until the descriptor is ready for `events` or shows an error (the
// read or write that follows then reports it). false when the deadline
// passed first.
bool WaitFor(int descriptor, short events, int64_t deadline) {
    for (;;) {
        int wait = -1;
        if (deadline != Never) {
            const int64_t left = deadline - MonotonicMilliseconds();
            if (left <= 0) return false;
            wait = left > INT_MAX ? INT_MAX : static_cast<int>(left);
        }
        pollfd p = {descriptor, events, 0};
        const int ready = poll(&p, 1, wait);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;
    }
}

}  // namespace

int32_t BackendSetTimeouts(int32_t handle, const Timeouts& timeouts) {
    return PortSetTimeouts(handle, timeouts) ? 1 : 0;
}

bool BackendWrite(int32_t handle, const void* buffer, int32_t length) {
    Timeouts t;
    if (!PortTimeouts(handle, t)) return false;
    const int64_t deadline = TotalDeadline(t.writeTotalConstant, t.writeTotalMultiplier, length);
    const char* bytes = static_cast<const char*>(buffer);
    int32_t sent = 0;
    while (sent < length) {
        const ssize_t n = write(handle, bytes + sent, static_cast<size_t>(length - sent));
        if (n > 0) {
            sent += static_cast<int32_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            return false;
        } else if (!WaitFor(handle, POLLOUT, deadline)) {
            return false;
        }
    }
    return true;
}

// A read ends when all bytes came, when its total time has passed, or when
// the interval passes after a byte without another. Interval -1 with both
// totals 0 takes what waits and returns at once; interval and multiplier -1
// with a constant between 0 and -1 returns as soon as any byte came, or
// after the constant.
int32_t BackendRead(int32_t handle, void* buffer, int32_t length) {
    Timeouts t;
    if (!PortTimeouts(handle, t)) return 0;
    const bool atOnce = t.readInterval == Maximum && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
    const bool firstBytes = t.readInterval == Maximum && t.readTotalMultiplier == Maximum &&
                            t.readTotalConstant != 0 && t.readTotalConstant != Maximum;
    const int64_t total = firstBytes ? TotalDeadline(t.readTotalConstant, 0, length)
                                     : TotalDeadline(t.readTotalConstant, t.readTotalMultiplier, length);
    const uint32_t interval = t.readInterval;
    char* bytes = static_cast<char*>(buffer);
    int32_t got = 0;
    int64_t intervalEnds = Never;
    while (got < length) {
        const ssize_t n = read(handle, bytes + got, static_cast<size_t>(length - got));
        if (n > 0) {
            got += static_cast<int32_t>(n);
            if (firstBytes) break;
            if (interval != 0) intervalEnds = MonotonicMilliseconds() + interval;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // 0 is a hang-up, but on a line left with VMIN and VTIME 0 (settings
        // refused, the termios untouched) the kernel ends an empty read with
        // 0 before it looks at O_NONBLOCK: then poll() shows nothing at all.
        // Any error but "nothing yet" is a refusal.
        if (n == 0 ? !NothingToRead(handle) : errno != EAGAIN) return 0;
        if (atOnce) break;
        if (!WaitFor(handle, POLLIN, Earlier(total, intervalEnds))) break;
    }
    return 1;
}

bool BackendStatus(int32_t handle, PortStatus& status) {
    if (!PortKnown(handle)) return false;
    int in = 0;
    int out = 0;
    if (Request(handle, TIOCINQ, &in) != 0 || Request(handle, TIOCOUTQ, &out) != 0) return false;
    status.errors = 0;
    // POSIX reports no hold: nothing says that output waits for CTS, DSR,
    // DCD or an XOFF.
    status.holds = 0;
    status.inQueue = static_cast<uint32_t>(in);
    status.outQueue = static_cast<uint32_t>(out);
    ErrorCounts now;
    ErrorCounts before;
    bool hadBefore = false;
    if (ReadErrorCounts(handle, now) && PortSwapCounts(handle, now, before, hadBefore) && hadBefore) {
        status.errors = ErrorsBetween(before, now);
    }
    return true;
}

int32_t BackendSetXonXoffChars(int32_t handle, uint8_t xonChar, uint8_t xoffChar) {
    if (!PortKnown(handle)) return 0;
    return SetFlowCharacters(handle, xonChar, xoffChar) ? 1 : 0;
}
