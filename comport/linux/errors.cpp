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

}  // namespace

bool ReadErrorCounts(int descriptor, ErrorCounts& counts) {
    serial_icounter_struct kernel{};
    if (Request(descriptor, TIOCGICOUNT, &kernel) != 0) return false;
    counts = ErrorCounts{kernel.frame, kernel.overrun, kernel.parity, kernel.brk, kernel.buf_overrun};
    return true;
}

uint32_t ErrorsBetween(const ErrorCounts& before, const ErrorCounts& now) {
    uint32_t errors = 0;
    // Counts only grow; one that wrapped around still moved.
    for (const CountBit& c : CountBits) {
        if (now.*c.count != before.*c.count) errors |= c.error;
    }
    return errors;
}
