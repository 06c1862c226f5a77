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
        {"an older reading: nothing moved", {5, 5, 5, 5, 5}, {4, 5, 5, 5, 5}, 0},
        {"older in one count, further in another", {5, 5, 5, 5, 5}, {4, 6, 5, 5, 5}, ErrorOverrun},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorsBetween(c.before, c.now), c.errors);
    }
}

// Two threads query one port: each reads the kernel's counts, then stores its
// reading. One that read before a frame error but stores after the other
// reported it must neither report it again nor make the next query do so.
TEST(PortSwapCounts, AnOlderReadingStoredLateReportsNothingTwice) {
    const int descriptor = 1000;  // in the table only: no request reaches it
    ASSERT_TRUE(PortAdd(descriptor));
    const ErrorCounts opened{0, 0, 0, 0, 0}, early{0, 0, 0, 0, 0}, late{1, 0, 0, 0, 0};
    ErrorCounts before{};
    bool had = false;
    ASSERT_TRUE(PortSwapCounts(descriptor, opened, before, had));
    const struct {
        const char* who;
        ErrorCounts reading;
        uint32_t errors;
    } steps[] = {
        {"the thread that read after the error", late, ErrorFrame},
        {"the thread that read before it, storing late", early, 0},
        {"the next query", late, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.who);
        ASSERT_TRUE(PortSwapCounts(descriptor, step.reading, before, had));
        EXPECT_TRUE(had);
        EXPECT_EQ(ErrorsBetween(before, step.reading), step.errors);
    }
    EXPECT_TRUE(PortRemove(descriptor));
}

}  // namespace
