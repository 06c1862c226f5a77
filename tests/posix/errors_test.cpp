// The line-status word's errors from two readings of the kernel's counters:
// a count that moved is one error, each at its own bit.
#include <gtest/gtest.h>

#include "backend.h"
#include "errors.h"

namespace {

struct CountCase {
    const char* what;
    ErrorCounts before, now;
    uint32_t errors;
};

TEST(ErrorsBetween, EachCountThatMovedIsItsOwnBit) {
    const CountCase cases[] = {
        {"nothing moved", {3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}, 0},
        {"frame", {0, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, ErrorFrame},
        {"overrun", {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, ErrorOverrun},
        {"parity", {0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}, ErrorParity},
        {"break", {0, 0, 0, 0, 0}, {0, 0, 0, 9, 0}, ErrorBreak},
        {"buffer overrun: the queue overflowed", {0, 0, 0, 0, 0}, {0, 0, 0, 0, 1}, ErrorQueueOverflow},
        {"all", {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, 0x1F},
        {"a count that wrapped around", {2147483647, 0, 0, 0, 0}, {-2147483647 - 1, 0, 0, 0, 0}, ErrorFrame},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorsBetween(c.before, c.now), c.errors);
    }
}

}  // namespace
