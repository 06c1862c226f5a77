// The kernel's error counters and the line-status word's error bits.
#include "errors.h"

#include "request.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

// Each count and the bit it reports: the driver's buffer overrun is the
// receive queue's overflow, the UART's overrun the character buffer's.
struct CountBit {
    int ErrorCounts::*count;
    uint32_t error;
};
const CountBit CountBits[] = {
    {&ErrorCounts::bufferOverrun, ErrorQueueOverflow},
    {&ErrorCounts::overrun, ErrorOverrun},
    {&ErrorCounts::parity, ErrorParity},
    {&ErrorCounts::frame, ErrorFrame},
    {&ErrorCounts::brk, ErrorBreak},
};

// Counts only grow, and may wrap around: `now` is further on than `before`
// when the way from one to the other, modulo 2^32, is under half the circle.
bool FurtherOn(int now, int before) {
    const uint32_t way = static_cast<uint32_t>(now) - static_cast<uint32_t>(before);
    return way != 0 && way < 0x80000000u;
}

}  // namespace

bool ReadErrorCounts(int descriptor, ErrorCounts& counts) {
    serial_icounter_struct kernel{};
    if (Request(descriptor, TIOCGICOUNT, &kernel) != 0) return false;
    counts = ErrorCounts{kernel.frame, kernel.overrun, kernel.parity, kernel.brk, kernel.buf_overrun};
    return true;
}

uint32_t ErrorsBetween(const ErrorCounts& before, const ErrorCounts& now) {
    uint32_t errors = 0;
    for (const CountBit& c : CountBits) {
        if (FurtherOn(now.*c.count, before.*c.count)) errors |= c.error;
    }
    return errors;
}

ErrorCounts LaterCounts(const ErrorCounts& a, const ErrorCounts& b) {
    ErrorCounts later = a;
    for (const CountBit& c : CountBits) {
        if (FurtherOn(b.*c.count, a.*c.count)) later.*c.count = b.*c.count;
    }
    return later;
}
