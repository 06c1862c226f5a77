// serio8ctl's exchange loop against a port of the test's own: a write
// reaches the board without waiting for the tick, writes that come during
// an exchange go together into the next one, every face hears every
// exchange, and the loop ends as it is asked. The period is an hour, so
// that every exchange after the first is one a write or an ending caused;
// no time is measured.
#include "api.h"
#include "loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The port: records what each exchange sent; an exchange can be held until
// the test lets it go, and can be told to refuse.
struct TestPort {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> sent;
    bool hold = false;
    bool holding = false;
    int refuseFrom = 1 << 30;  // the exchange (counted from 0) from which it refuses
    int closes = 0;
} Port;

int Exchange(int output) {
    std::unique_lock<std::mutex> lock(Port.mutex);
    Port.holding = Port.hold;
    Port.changed.notify_all();
    Port.changed.wait(lock, [] { return !Port.hold; });
    Port.holding = false;
    const bool refuse = static_cast<int>(Port.sent.size()) >= Port.refuseFrom;
    Port.sent.push_back(output);
    Port.changed.notify_all();
    return refuse ? LoopRefused : output ^ 0xFF;
}

int Open() { return 1; }

void Close() {
    std::lock_guard<std::mutex> lock(Port.mutex);
    ++Port.closes;
}

// Waits (for at most a minute, so that a fault fails rather than hangs)
// until `done` holds of the port.
template <typename Done>
bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(Port.mutex);
    return Port.changed.wait_for(lock, std::chrono::minutes(1), [&] { return done(); });
}

struct Heard {
    std::mutex mutex;
    std::vector<LoopResult> results;
};

void Hear(void* self, const LoopResult& r) {
    Heard& h = *static_cast<Heard*>(self);
    std::lock_guard<std::mutex> lock(h.mutex);
    h.results.push_back(r);
}

struct LoopTest : ::testing::Test {
    ExchangeLoop loop;
    Heard first, second;
    std::atomic<int> ending{-1};
    std::thread runner;

    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(Port.mutex);
            Port.sent.clear();
            Port.hold = false;
            Port.refuseFrom = 1 << 30;
            Port.closes = 0;
        }
        loop.port = {Exchange, Open, Close};
        loop.periodMs = 3600000;
        loop.wanted.store(0x11);
        loop.faces.push_back({&first, Hear});
        loop.faces.push_back({&second, Hear});
    }

    void Run() {
        runner = std::thread([this] { ending.store(RunLoop(loop)); });
    }

    void TearDown() override {
        if (runner.joinable()) {
            LoopEnd(loop);
            runner.join();
        }
    }
};

TEST_F(LoopTest, AWriteReachesTheBoardWithoutWaitingForTheTick) {
    ASSERT_EQ(LoopFirstExchange(loop), 1);
    Run();
    const OutputsWanted outputs = LoopOutputs(loop);
    outputs.all(outputs.loop, 0xA5);
    ASSERT_TRUE(WaitFor([] { return Port.sent.size() >= 2; }));
    outputs.bit(outputs.loop, 1, 1);
    ASSERT_TRUE(WaitFor([] { return Port.sent.size() >= 3; }));
    outputs.bit(outputs.loop, 7, 0);
    ASSERT_TRUE(WaitFor([] { return Port.sent.size() >= 4; }));
    LoopEnd(loop);
    runner.join();
    EXPECT_EQ(ending.load(), LoopEndedByFace);
    EXPECT_EQ(Port.sent, (std::vector<int>{0x11, 0xA5, 0xA7, 0x27}));
    EXPECT_EQ(outputs.now(outputs.loop), 0x27);
    // Both faces heard each exchange, with what it sent and read.
    for (Heard* h : {&first, &second}) {
        ASSERT_EQ(h->results.size(), 4u);
        EXPECT_EQ(h->results[1].outputs, 0xA5);
        EXPECT_EQ(h->results[1].inputs, 0x5A);
        EXPECT_EQ(h->results[3].polls, 4);
        EXPECT_EQ(h->results[3].condition, PortAnswering);
    }
}

TEST_F(LoopTest, WritesDuringAnExchangeGoTogetherIntoTheNextOne) {
    ASSERT_EQ(LoopFirstExchange(loop), 1);
    Run();
    const OutputsWanted outputs = LoopOutputs(loop);
    {
        std::lock_guard<std::mutex> lock(Port.mutex);
        Port.hold = true;
    }
    outputs.all(outputs.loop, 0x01);
    ASSERT_TRUE(WaitFor([] { return Port.holding; }));
    // The exchange of 01 is under way: these three come during it.
    outputs.all(outputs.loop, 0x02);
    outputs.bit(outputs.loop, 4, 1);
    outputs.bit(outputs.loop, 5, 1);
    {
        std::lock_guard<std::mutex> lock(Port.mutex);
        Port.hold = false;
    }
    Port.changed.notify_all();
    ASSERT_TRUE(WaitFor([] { return Port.sent.size() >= 3; }));
    // Nothing more is asked: no further exchange comes before the tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    LoopEnd(loop);
    runner.join();
    EXPECT_EQ(Port.sent, (std::vector<int>{0x11, 0x01, 0x32}));
}

struct EndingCase {
    const char* what;
    bool reopen;
    int durationMs;
    int expected;
};

TEST_F(LoopTest, EndsAsTheCommandWants) {
    const EndingCase cases[] = {
        {"a watch's port that refuses ends it", false, 0, LoopPortRefused},
        {"--duration ends it", true, 1, LoopDone},
    };
    for (const EndingCase& c : cases) {
        SetUp();
        loop.reopen = c.reopen;
        loop.durationMs = c.durationMs;
        loop.started = false;
        Port.refuseFrom = 0;
        EXPECT_EQ(RunLoop(loop), c.expected) << c.what;
    }
    // A stop asked ends it before another exchange.
    SetUp();
    loop.started = false;
    loop.stopAsked = [] { return 1; };
    EXPECT_EQ(RunLoop(loop), LoopInterrupted);
    EXPECT_TRUE(Port.sent.empty());
}

}  // namespace
