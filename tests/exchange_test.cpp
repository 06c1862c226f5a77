// One exchange with the board: the order of the line operations, the bits at
// the board's pins, and every minimum wait, in virtual time.
#include "board.h"
#include "comport.h"
#include "fixture.h"
#include "shiftlink.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using fakecomm::Op;

namespace {

// A line operation of the exchange as the driver saw it.
struct LineOp {
    // The order of these kinds must match KindNames, which is indexed by them. Other stands for
    // every recorded call that is not a line operation.
    enum Kind { RtsOn, RtsOff, TxdOn, TxdOff, DtrOn, DtrOff, ReadDcd, Other } kind;
    // The virtual counter value the driver stamped on the call.
    int64_t time;
};

// SETBREAK and CLRBREAK count as TXD on and off, because the break state is what drives the TXD
// line. GetCommModemStatus is the DCD read.
LineOp::Kind KindOf(const fakecomm::Call& call) {
    if (call.op == Op::GetCommModemStatus) return LineOp::ReadDcd;
    if (call.op != Op::EscapeCommFunction) return LineOp::Other;
    switch (call.arg1) {
    case SETRTS: return LineOp::RtsOn;
    case CLRRTS: return LineOp::RtsOff;
    case SETBREAK: return LineOp::TxdOn;
    case CLRBREAK: return LineOp::TxdOff;
    case SETDTR: return LineOp::DtrOn;
    case CLRDTR: return LineOp::DtrOff;
    default: return LineOp::Other;
    }
}

// Indexed by LineOp::Kind. The trailing "?" names Other.
const char* const KindNames[] = {"RTS on", "RTS off", "TXD on", "TXD off", "DTR on", "DTR off", "read DCD", "?"};

// Every recorded call is taken, not only line operations. A stray call therefore shows up as "?"
// and breaks both the count of 36 and the order comparison.
std::vector<LineOp> LineOps() {
    std::vector<LineOp> ops;
    for (const fakecomm::Call& call : fakecomm::Calls()) ops.push_back({KindOf(call), call.time});
    return ops;
}

// Each name is followed by ", ". Comparing two such strings prints the whole sequence when a check
// fails.
std::string Describe(const std::vector<LineOp::Kind>& kinds) {
    std::string out;
    for (LineOp::Kind k : kinds) out += std::string(KindNames[k]) + ", ";
    return out;
}

// The 36 operations in the order the board needs them, for one output byte.
std::vector<LineOp::Kind> ExpectedOrder(int32_t output) {
    // The load pulse comes first, then four operations per bit, then the strobe pulse: 2 + 8 * 4 +
    // 2 = 36. Example: output 0x01 gives TXD on for bit 0 and TXD off for bits 1 to 7.
    std::vector<LineOp::Kind> kinds = {LineOp::RtsOn, LineOp::RtsOff};
    for (int bit = 0; bit < 8; ++bit) {
        kinds.push_back((output >> bit) & 1 ? LineOp::TxdOn : LineOp::TxdOff);
        kinds.push_back(LineOp::ReadDcd);
        kinds.push_back(LineOp::DtrOn);
        kinds.push_back(LineOp::DtrOff);
    }
    kinds.push_back(LineOp::RtsOn);
    kinds.push_back(LineOp::RtsOff);
    return kinds;
}

using ExchangeTest = BoardOnCom3Test;

// The port the fixture opened, through the library.
ShiftLink OnCom3() { return {&ShiftComLines, PortHandle}; }

// A table of lines of the test's own: each operation recorded with its
// handle and level, a switch taken unless `Refuse`, DCD from `Dcd`.
struct Recorded {
    // Which operation the table of lines was asked for. Level-setting calls are recorded as on or
    // off by their level.
    LineOp::Kind kind;
    int32_t port;
};
// Shared by the recording functions below. The tests that use them clear or set these before each
// case.
std::vector<Recorded> Record;
bool Refuse = false;
int32_t Dcd = 0;
// Records the on kind for any non-zero level. It returns 0 for a refused change while Refuse is
// set, and 1 otherwise.
int32_t Take(LineOp::Kind on, LineOp::Kind off, int32_t port, int32_t level) {
    Record.push_back({level != 0 ? on : off, port});
    return Refuse ? 0 : 1;
}
int32_t RecordRts(int32_t port, int32_t on) { return Take(LineOp::RtsOn, LineOp::RtsOff, port, on); }
int32_t RecordTxd(int32_t port, int32_t on) { return Take(LineOp::TxdOn, LineOp::TxdOff, port, on); }
int32_t RecordDtr(int32_t port, int32_t on) { return Take(LineOp::DtrOn, LineOp::DtrOff, port, on); }
// A DCD read is never refused. It returns Dcd whatever Refuse holds.
int32_t RecordDcd(int32_t port) {
    Record.push_back({LineOp::ReadDcd, port});
    return Dcd;
}
const ShiftLines RecordedLines = {RecordRts, RecordTxd, RecordDtr, RecordDcd};

TEST_F(ExchangeTest, The36LineOperationsComeInOrderLeastSignificantBitFirst) {
    // The zero and all-ones bytes, each single end bit and two alternating patterns. These show
    // that bits go out least significant first.
    for (int32_t output : {0x00, 0x01, 0x80, 0xA5, 0x5A, 0xFF}) {
        SCOPED_TRACE(::testing::Message() << "OutputByte 0x" << std::hex << output);
        fakecomm::ClearCalls();
        OutputByte = output;
        EXPECT_EQ(ShiftExchange(), 0);
        std::vector<LineOp::Kind> got;
        for (const LineOp& op : LineOps()) got.push_back(op.kind);
        // Stops this test on a wrong count, because the order comparison below would only repeat
        // the failure.
        ASSERT_EQ(got.size(), 36u);
        EXPECT_EQ(Describe(got), Describe(ExpectedOrder(output)));
        // Every call, line operations and reads alike, must use the handle the fixture opened.
        for (const fakecomm::Call& call : fakecomm::Calls()) EXPECT_EQ(call.handle, PortHandle);
    }
}

// Another table of lines gets the whole sequence, with the handle given, and
// the library none of it: serio8ctl's simulated board is such a table.
TEST_F(ExchangeTest, TheExchangeMovesTheLinesOfTheTableItIsGiven) {
    // With DCD steady the input is all zeros or all ones. When every change is refused, the result
    // equals ShiftLineChanges, the number of changes an exchange makes; the DCD reads are not
    // counted.
    const struct {
        const char* name;
        int32_t output;
        int32_t dcd;
        bool refuse;
        int32_t input;
        int32_t result;
    } cases[] = {
        {"DCD off throughout", 0xA5, 0, false, 0x00, 0},
        {"DCD on throughout", 0x3C, 1, false, 0xFF, 0},
        {"every change refused", 0x81, 1, true, 0xFF, ShiftLineChanges},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakecomm::ClearCalls();
        Record.clear();
        Dcd = c.dcd;
        Refuse = c.refuse;
        int32_t input = -1;
        // 77 is a handle no driver knows. It must only be passed through to the table, and the
        // double's driver must see no call at all.
        EXPECT_EQ(ShiftExchangeWith({&RecordedLines, 77}, c.output, &ShiftProgramWaits, DelayMicroseconds, &input),
                  c.result);
        EXPECT_EQ(input, c.input);
        std::vector<LineOp::Kind> got;
        for (const Recorded& r : Record) {
            got.push_back(r.kind);
            EXPECT_EQ(r.port, 77);
        }
        EXPECT_EQ(Describe(got), Describe(ExpectedOrder(c.output)));
        EXPECT_TRUE(fakecomm::Calls().empty()) << DescribeCalls(fakecomm::Calls());
    }
    Record.clear();
    Dcd = 1;
    Refuse = false;
    // The held load holds TXD and RTS on through nine DTR clocks, then reads DCD once and drops
    // RTS and TXD. With Dcd 1 it returns 1.
    EXPECT_EQ(ShiftHeldLoadDcd({&RecordedLines, 77}, &ShiftProgramWaits, DelayMicroseconds), 1);
    std::vector<LineOp::Kind> held = {LineOp::TxdOn, LineOp::RtsOn};
    for (int clock = 0; clock < 9; ++clock) {
        held.push_back(LineOp::DtrOn);
        held.push_back(LineOp::DtrOff);
    }
    held.insert(held.end(), {LineOp::ReadDcd, LineOp::RtsOff, LineOp::TxdOff});
    std::vector<LineOp::Kind> got;
    for (const Recorded& r : Record) got.push_back(r.kind);
    EXPECT_EQ(Describe(got), Describe(held)) << "the held load";
    EXPECT_TRUE(fakecomm::Calls().empty()) << DescribeCalls(fakecomm::Calls());
}

struct PinCase {
    int32_t output;
    // Q1 holds D7 and Q8 holds D0, so pins is the output byte with its bits reversed. For example,
    // 0x0F gives 0xF0, and 0xA5 is its own reverse.
    uint8_t pins;  // 4094 Q1..Q8 as bits 0..7
};

TEST_F(ExchangeTest, The4094OutputsHoldTheOutputByteAfterTheStrobe) {
    const PinCase cases[] = {
        {0x00, 0x00}, {0x01, 0x80},   // D0 alone: Q8
        {0x80, 0x01},                 // D7 alone: Q1
        {0xA5, 0xA5}, {0x0F, 0xF0}, {0xFF, 0xFF},
        {0x1A5, 0xA5},                // bit 8 is ignored
        {-1, 0xFF},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "OutputByte 0x" << std::hex << c.output);
        OutputByte = c.output;
        ShiftExchange();
        EXPECT_EQ(board.out.outputs, c.pins) << "pins Q1..Q8 as bits 0..7";
        EXPECT_EQ(BoardOutputByte(board), c.output & 0xFF);
        EXPECT_EQ(BoardOutputPin(board, 8), (c.output & 1) != 0) << "D0 at Q8";
        EXPECT_EQ(BoardOutputPin(board, 1), (c.output & 0x80) != 0) << "D7 at Q1";
        // RTS and DTR rest off; TXD keeps bit 7 until the next exchange.
        EXPECT_FALSE(port->rts);
        EXPECT_FALSE(port->dtr);
        // Bit 7 is the last bit shifted out, and nothing resets TXD after it.
        EXPECT_EQ(port->brk, (c.output & 0x80) != 0);
    }
}

TEST_F(ExchangeTest, TxdHoldsBitKAtTheKthRisingEdge) {
    for (int32_t output : {0x01, 0x80, 0x96}) {
        SCOPED_TRACE(::testing::Message() << "OutputByte 0x" << std::hex << output);
        fakecomm::ClearCalls();
        OutputByte = output;
        const long clocksBefore = board.risingClocks;
        // TXD starts at the level the previous exchange left. The loop then follows each TXD
        // operation of this exchange.
        const bool txdBefore = port->brk;
        ShiftExchange();
        bool txd = txdBefore;
        int edge = 0;
        for (const LineOp& op : LineOps()) {
            if (op.kind == LineOp::TxdOn) txd = true;
            if (op.kind == LineOp::TxdOff) txd = false;
            if (op.kind == LineOp::DtrOn) {
                // At the k-th DTR rise, TXD must hold bit k. Example: for 0x96 at edge 1, the bit
                // is (0x96 >> 1) & 1 = 1.
                EXPECT_EQ(txd, ((output >> edge) & 1) != 0) << "at rising edge " << edge;
                ++edge;
            }
        }
        EXPECT_EQ(edge, 8);
        EXPECT_EQ(board.risingClocks - clocksBefore, 8) << "the board saw eight rising edges";
    }
}

TEST_F(ExchangeTest, InputByteIsThe4021sInputs) {
    for (int value : {0x00, 0x01, 0x02, 0x80, 0xA5, 0x5A, 0xFF}) {
        SCOPED_TRACE(::testing::Message() << "inputs 0x" << std::hex << value);
        BoardSetInputByte(board, static_cast<uint8_t>(value));
        // 0x1234 has bits above the low eight. The exchange must replace InputByte rather than
        // merge into it.
        InputByte = 0x1234;  // stale bits must not survive
        ShiftExchange();
        EXPECT_EQ(InputByte, value);
    }
}

TEST_F(ExchangeTest, DcdOnOnlyAtTheReadOfBitKGivesTwoToTheK) {
    // With no board attached, DCD comes only from the scripted modem words, one word per reading.
    port->board = nullptr;
    for (int k = -1; k < 9; ++k) {
        SCOPED_TRACE(::testing::Message() << "DCD on at read " << k);
        port->modemSequence.clear();
        for (int read = 0; read < 8; ++read) {
            const bool on = k == 8 || read == k;  // k = 8: on at every read, k = -1: at none
            // The off readings still set CTS, DSR and RI, so only the RLSD bit may reach the
            // input.
            port->modemSequence.push_back(on ? MS_RLSD_ON : MS_CTS_ON | MS_DSR_ON | MS_RING_ON);
        }
        ShiftExchange();
        // Example: DCD on at read 3 alone gives 1 << 3 = 8. On at every read gives 255, and on at
        // none gives 0.
        const int32_t expected = k == 8 ? 255 : k < 0 ? 0 : 1 << k;
        EXPECT_EQ(InputByte, expected);
        // The exchange must take exactly eight readings, no more and no fewer.
        EXPECT_TRUE(port->modemSequence.empty()) << "each bit is one reading";
    }
}

TEST_F(ExchangeTest, ALoopbackBoardReturnsThePreviousOutputByte) {
    board.loopback = true;
    const int32_t sequence[] = {0x3C, 0xC3, 0x01, 0x80, 0x00, 0xFF};
    // The first exchange is expected to return 0, the output the fixture's board holds at the
    // start.
    int32_t previous = 0;
    for (int32_t output : sequence) {
        SCOPED_TRACE(::testing::Message() << "OutputByte 0x" << std::hex << output);
        OutputByte = output;
        ShiftExchange();
        EXPECT_EQ(InputByte, previous);
        previous = output;
    }
}

// ---- Without a port --------------------------------------------------------

TEST_F(ExchangeTest, WithoutAPortNoLineMovesAndInputsReadZero) {
    // Every status bit is on, so a DCD read that reached the port would show in InputByte.
    port->modemStatus = 0xFFFFFFFFu;
    ComClose(PortHandle);
    // Handle 0 gets past the library and is refused by the driver. Handle -1 is caught before any
    // call reaches the driver.
    for (int32_t handle : {0, -1}) {
        SCOPED_TRACE(::testing::Message() << "PortHandle " << handle);
        PortHandle = handle;
        OutputByte = 0xFF;
        InputByte = 0xFF;
        fakecomm::ClearCalls();
        const long clocks = board.risingClocks;
        const int64_t start = fakeclock::Now();
        ShiftExchange();
        EXPECT_EQ(InputByte, 0);
        EXPECT_EQ(board.risingClocks, clocks);
        EXPECT_EQ(board.out.outputs, 0);
        // -1 is caught in the library, 0 is refused by the driver.
        EXPECT_EQ(fakecomm::Calls().size(), handle == -1 ? 0u : 36u);
        // Each of the 36 calls with handle 0 reached the driver and failed.
        for (const fakecomm::Call& call : fakecomm::Calls()) EXPECT_EQ(call.result, FALSE);
        // Dividing the counter by 10 turns counts into microseconds at the fixture's 10 MHz.
        EXPECT_GE((fakeclock::Now() - start) / 10, 200) << "the waits run all the same (us)";
    }
    // Leaves the fixture's handle at 0, because the port it held was closed above.
    PortHandle = 0;
}

// ---- Timing ----------------------------------------------------------------

// The gaps between consecutive line operations, in microseconds of virtual
// time, checked against what must lie between them: a minimum wait, or no
// wait at all.
struct Gap {
    LineOp::Kind from, to;
    int64_t atLeastUs;  // 0: the next operation follows at once
};

// Only these pairs may follow one another. Any other pair fails the ASSERT in the test below.
const Gap Gaps[] = {
    {LineOp::RtsOn, LineOp::RtsOff, 20},     // load and strobe pulse width
    {LineOp::RtsOff, LineOp::TxdOn, 0},      // the first bit follows the load at once
    {LineOp::RtsOff, LineOp::TxdOff, 0},
    {LineOp::TxdOn, LineOp::ReadDcd, 0},
    {LineOp::TxdOff, LineOp::ReadDcd, 0},
    {LineOp::ReadDcd, LineOp::DtrOn, 10},    // data setup
    {LineOp::DtrOn, LineOp::DtrOff, 10},     // clock high time
    {LineOp::DtrOff, LineOp::TxdOn, 0},
    {LineOp::DtrOff, LineOp::TxdOff, 0},
    {LineOp::DtrOff, LineOp::RtsOn, 0},      // the strobe follows the eighth clock at once
};

struct ClockCase {
    int64_t start;
    int64_t frequency;
    int64_t step;  // counts per reading
};

TEST_F(ExchangeTest, EveryMinimumWaitHoldsAndNoOtherWaitIsAdded) {
    // The cases are a 10 MHz counter and one that crosses 2^32 with three counts per reading. They
    // also cover an odd frequency just below 2^31, and a 1 GHz counter far above 2^32 with 37
    // counts per reading.
    const ClockCase clocks[] = {
        {0, 10000000, 1},
        {(int64_t{1} << 32) - 500, 10000000, 3},  // crosses 2^32 during the exchange
        {(int64_t{1} << 31) - 700, 3579545, 1},
        {int64_t{1} << 52, 1000000000, 37},
    };
    for (const ClockCase& clock : clocks) {
        SCOPED_TRACE(::testing::Message() << "counter from " << clock.start << " at " << clock.frequency << " Hz");
        fakeclock::Start(clock.start, clock.frequency, clock.step);
        fakecomm::ClearCalls();
        OutputByte = 0x5A;
        const int64_t begin = fakeclock::Now();
        ShiftExchange();
        const int64_t end = fakeclock::Now();
        const std::vector<LineOp> ops = LineOps();
        ASSERT_EQ(ops.size(), 36u);
        // Integer division rounds down, so the minimum checks cannot pass on a rounded-up value.
        // Example: 36 counts at 3579545 Hz gives 36000000 / 3579545 = 10 us.
        auto us = [&](int64_t counts) { return counts * 1000000 / clock.frequency; };
        for (size_t i = 0; i + 1 < ops.size(); ++i) {
            const Gap* rule = nullptr;
            for (const Gap& gap : Gaps) {
                // The pairs in Gaps are distinct, so at most one rule matches.
                if (gap.from == ops[i].kind && gap.to == ops[i + 1].kind) rule = &gap;
            }
            ASSERT_NE(rule, nullptr) << "unexpected step " << KindNames[ops[i].kind] << " -> "
                                     << KindNames[ops[i + 1].kind];
            const int64_t counts = ops[i + 1].time - ops[i].time;
            // A gap of 0 requires both calls to carry the same counter value.
            if (rule->atLeastUs == 0) {
                EXPECT_EQ(counts, 0) << KindNames[ops[i].kind] << " -> " << KindNames[ops[i + 1].kind]
                                     << " at operation " << i;
            } else {
                EXPECT_GE(us(counts), rule->atLeastUs) << KindNames[ops[i].kind] << " -> "
                                                       << KindNames[ops[i + 1].kind] << " at operation " << i;
            }
        }
        // TXD is set before the setup wait, so it too leads the edge by 10 us.
        for (size_t i = 0; i + 2 < ops.size(); ++i) {
            // A TXD operation is followed by the DCD read and then the DTR rise, so ops[i + 2] is
            // the rising edge it must lead.
            if (ops[i].kind == LineOp::TxdOn || ops[i].kind == LineOp::TxdOff) {
                EXPECT_GE(us(ops[i + 2].time - ops[i].time), 10);
            }
        }
        // The whole exchange must take at least 200 us, measured from the first counter reading to
        // the last.
        EXPECT_GE(us(end - begin), 200);
    }
}

TEST_F(ExchangeTest, DriverTimeAddsToTheWaitsWithoutShorteningThem) {
    port->requestCost = 5000;  // 500 us per request at 10 MHz, as a slow adapter
    OutputByte = 0xA5;
    const int64_t begin = fakeclock::Now();
    ShiftExchange();
    EXPECT_EQ(BoardOutputByte(board), 0xA5);
    // The waits take 200 us, and each of the 36 requests adds 500 us: 200 + 36 * 500 = 18200 us at
    // least.
    EXPECT_GE((fakeclock::Now() - begin) / 10, 200 + 36 * 500);
}

// ---- The exchange with other waits -------------------------------------------

// The wait between two consecutive line operations of an exchange.
int32_t WaitBetween(const ShiftWaits& w, LineOp::Kind from, LineOp::Kind to) {
    // Maps each permitted pair to the ShiftWaits field that must separate it. It returns -1 for a
    // pair the exchange must never produce.
    const bool txd = to == LineOp::TxdOn || to == LineOp::TxdOff;
    if (from == LineOp::RtsOn) return w.pulse;
    if (from == LineOp::RtsOff) return w.afterLoad;
    if (from == LineOp::TxdOn || from == LineOp::TxdOff) return w.beforeRead;
    if (from == LineOp::ReadDcd) return w.setup;
    if (from == LineOp::DtrOn) return w.clockHigh;
    if (from == LineOp::DtrOff && (txd || to == LineOp::RtsOn)) return w.clockLow;
    return -1;
}

struct WaitsCase {
    const char* name;
    ShiftWaits waits;
};

// In the last case every field differs, so a wait taken from the wrong field shows up as a wrong
// gap.
const WaitsCase WaitsCases[] = {
    {"the program's", ShiftProgramWaits},
    {"the probe's slow ones", {3000, 3000, 3000, 0, 3000, 3000}},
    {"each its own", {7, 5, 3, 0, 11, 13}},
};

TEST_F(ExchangeTest, ShiftExchangeWithMakesEachWaitItsOwnAndNoOther) {
    for (const WaitsCase& c : WaitsCases) {
        SCOPED_TRACE(c.name);
        fakecomm::ClearCalls();
        BoardSetInputByte(board, 0x96);
        int32_t input = 0;
        EXPECT_EQ(ShiftExchangeWith(OnCom3(), 0xA5, &c.waits, DelayMicroseconds, &input), 0);
        EXPECT_EQ(input, 0x96);
        EXPECT_EQ(BoardOutputByte(board), 0xA5);
        const std::vector<LineOp> ops = LineOps();
        std::vector<LineOp::Kind> kinds;
        for (const LineOp& op : ops) kinds.push_back(op.kind);
        EXPECT_EQ(Describe(kinds), Describe(ExpectedOrder(0xA5)));
        for (size_t i = 0; i + 1 < ops.size(); ++i) {
            const int32_t wait = WaitBetween(c.waits, ops[i].kind, ops[i + 1].kind);
            // At 10 MHz, 10 counts make one microsecond.
            const int64_t us = (ops[i + 1].time - ops[i].time) / 10;  // 10 MHz
            ASSERT_GE(wait, 0) << KindNames[ops[i].kind] << " -> " << KindNames[ops[i + 1].kind];
            if (wait == 0) {
                EXPECT_EQ(ops[i + 1].time, ops[i].time) << "no wait at operation " << i;
            } else {
                EXPECT_GE(us, wait) << "operation " << i;
                // The gap may exceed the wait by at most 4 us, so no extra wait can hide in it.
                EXPECT_LT(us, wait + 5) << "operation " << i;
            }
        }
    }
}

// A wait that asks to stop at its StopAtCall-th call (from 1) and counts its calls.
int WaitCalls = 0;
int StopAtCall = 0;
// The wait still runs before the answer. It asks for the stop only on call number StopAtCall, so
// StopAtCall 0 never stops.
int32_t WaitThenStop(int32_t microseconds) {
    DelayMicroseconds(microseconds);
    return ++WaitCalls == StopAtCall ? 1 : 0;
}

TEST_F(ExchangeTest, AStopInAnyWaitEndsTheExchangeThereWithRtsOffAndNoStrobe) {
    board.loopback = true;
    OutputByte = 0x3C;
    ShiftExchange();  // the 4094 shows 3C
    // The program's waits: the load, two in each of the eight bits, the strobe.
    const int waits = 18;
    for (int stopAt = 1; stopAt <= waits; ++stopAt) {
        SCOPED_TRACE(::testing::Message() << "stopped in wait " << stopAt);
        WaitCalls = 0;
        StopAtCall = stopAt;
        // The bits read so far: none in the load (wait 1), then one more
        // after each bit's first wait (2, 4, ...), all eight by the strobe.
        const int bitsRead = stopAt == 1 ? 0 : std::min(8, stopAt / 2);
        // 0x5A differs from every expected value, so input must be written even when the exchange
        // stops.
        int32_t input = 0x5A;
        // With loopback the bits read are those of 0x3C, the byte the 4094 showed before this
        // exchange.
        EXPECT_EQ(ShiftExchangeWith(OnCom3(), 0xC3, &ShiftProgramWaits, WaitThenStop, &input), ShiftStopped);
        EXPECT_EQ(input, 0x3C & ((1 << bitsRead) - 1)) << "the bits read so far";
        EXPECT_EQ(WaitCalls, stopAt) << "no wait after the stop";
        EXPECT_FALSE(port->rts);
        // Stopped in the strobe pulse, the 4094 took the new byte while RTS was on.
        EXPECT_EQ(BoardOutputByte(board), stopAt == waits ? 0xC3 : 0x3C);
        // Puts 0x3C back on the 4094, so every stop position starts from the same board.
        OutputByte = 0x3C;
        ShiftExchange();
    }
    StopAtCall = 0;
    WaitCalls = 0;
    int32_t input = 0;
    // Without a stop, the run makes all 18 waits and reads the whole loopback byte.
    EXPECT_EQ(ShiftExchangeWith(OnCom3(), 0xC3, &ShiftProgramWaits, WaitThenStop, &input), 0);
    EXPECT_EQ(WaitCalls, waits);
    EXPECT_EQ(input, 0x3C);
}

TEST_F(ExchangeTest, ShiftExchangeWithCountsTheLineChangesRefused) {
    const struct {
        bool refuse;
        int32_t refused;
    } cases[] = {{false, 0}, {true, ShiftLineChanges}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse ? "a port that refuses every change" : "a sound port");
        // A failing EscapeCommFunction refuses every line change. The result then counts them all.
        port->failEscape = c.refuse;
        int32_t input = 0;
        EXPECT_EQ(ShiftExchangeWith(OnCom3(), 0x5A, &ShiftProgramWaits, DelayMicroseconds, &input), c.refused);
    }
    // The 28 changes are 4 RTS edges, 8 TXD settings and 16 DTR edges. The four DCD reads... are
    // not among them: the eight DCD reads are not counted.
    EXPECT_EQ(ShiftLineChanges, 28);
}

TEST_F(ExchangeTest, TheHeldLoadReadShowsTheLoopbackWhereRtsPulsesWouldBeLost) {
    struct Case {
        const char* name;
        bool loopback;
        uint8_t inputs;
        int stopAt;  // 0: never
        int32_t dcd;
    } cases[] = {
        {"a loopback board", true, 0, 0, 1},
        {"inputs 00 on a board without loopback", false, 0x00, 0, 0},
        {"D0 of the inputs at DCD", false, 0x01, 0, 1},
        {"stopped in the fourth wait", true, 0, 4, ShiftStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.loopback = c.loopback;
        BoardSetInputByte(board, c.inputs);
        // An exchange of 0x00 first, so each case starts from the same 4094 outputs and line
        // levels.
        OutputByte = 0x00;
        ShiftExchange();
        WaitCalls = 0;
        StopAtCall = c.stopAt;
        EXPECT_EQ(ShiftHeldLoadDcd(OnCom3(), &ShiftProgramWaits, WaitThenStop), c.dcd);
        // All three lines end off, also when the held load is stopped.
        EXPECT_FALSE(port->rts);
        EXPECT_FALSE(port->brk);
        EXPECT_FALSE(port->dtr);
    }
    StopAtCall = 0;
}

// ---- The opening --------------------------------------------------------------

using OpenTest = DriverTest;

TEST_F(OpenTest, ShiftOpenOpensTheBoardsPortAsTheProgramNeedsIt) {
    Board board;
    // The C string "\\\\.\\Com3" is the device path \\.\Com3.
    fakecomm::Port& com3 = fakecomm::AddPort("\\\\.\\Com3");
    com3.board = &board;
    struct Case {
        const char* name;
        const char* mode;
        bool opens;
    } cases[] = {{"Com3", "Com3:9600,n,8,1", true}, {"Com7", "Com7:9600,n,8,1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakecomm::ClearCalls();
        char mode[32] = "";
        const int32_t handle = ShiftOpen(c.name, mode, sizeof mode);
        EXPECT_STREQ(mode, c.mode);
        if (!c.opens) {
            EXPECT_EQ(handle, 0);
            // A failed open must move no line.
            EXPECT_TRUE(fakecomm::CallsOf(Op::EscapeCommFunction).empty()) << DescribeCalls(fakecomm::Calls());
            continue;
        }
        ASSERT_GT(handle, 0);
        const std::vector<fakecomm::Call> builds = fakecomm::CallsOf(Op::BuildCommDCB);
        ASSERT_EQ(builds.size(), 1u);
        EXPECT_EQ(builds[0].text, c.mode);
        // With RTS control disabled, the driver leaves RTS to EscapeCommFunction, which the
        // exchange uses for its load and strobe pulses.
        EXPECT_EQ(com3.dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE)) << "RTS is the exchange's";
        // The driver raised DTR as it applied the settings; the opening drops it.
        EXPECT_FALSE(com3.dtr);
        EXPECT_FALSE(com3.rts);
        // So the first exchange clocks all eight bits in on rising edges.
        const long clocks = board.risingClocks;
        int32_t input = 0;
        ShiftExchangeWith({&ShiftComLines, handle}, 0x81, &ShiftProgramWaits, DelayMicroseconds, &input);
        EXPECT_EQ(board.risingClocks - clocks, 8);
        EXPECT_EQ(BoardOutputByte(board), 0x81);
        ComClose(handle);
    }
    // A null buffer with size 0 must still open the port.
    const int32_t handle = ShiftOpen("Com3", nullptr, 0);
    EXPECT_GT(handle, 0) << "the mode string is optional";
    ComClose(handle);
}

}  // namespace
