// serio8ctl's verdicts: the self-test's from what a loopback board with each
// kind of fault gives back, its text, and the probe's.
#include "options.h"
#include "verdict.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// ---- The self-test -----------------------------------------------------------

uint8_t Swap(uint8_t v, int a, int b) {
    // Reads both bits before clearing them, then writes each into the other's place. Example:
    // Swap(0x04, 2, 3) has x 1 and y 0, clears to 0x00, then moves x to bit 3, giving 0x08. Bits
    // other than a and b pass through unchanged.
    const int x = (v >> a) & 1, y = (v >> b) & 1;
    return static_cast<uint8_t>((v & ~((1 << a) | (1 << b))) | (x << b) | (y << a));
}

// Both bits a and b take one shared level: the OR of the two when highWins, else the AND. Example:
// Short(0x10, 4, 5, false) has x 1 and y 0, so both is 0, giving 0x00; with highWins it gives
// 0x30.
uint8_t Short(uint8_t v, int a, int b, bool highWins) {
    const int x = (v >> a) & 1, y = (v >> b) & 1;
    const int both = highWins ? (x | y) : (x & y);
    return static_cast<uint8_t>((v & ~((1 << a) | (1 << b))) | (both << a) | (both << b));
}

// One row of the self-test table: a model board plus the readings and the outcome JudgeSelfTest
// must return for them.
struct SelfTestCase {
    const char* name;
    std::function<uint8_t(uint8_t)> board;  // what a loopback board gives back for a byte sent
    // Copied into SelfTestReadings.before as the byte read before any pattern is sent.
    uint8_t before;
    // Nonzero marks the break on TXD as refused; every row that sets it expects
    // outputs-never-follow.
    int txdRefused;
    // Copied into heldLoadDcd; the rows with 0 here expect all-zero or outputs-never-follow.
    int heldLoadDcd;
    int verdict;
    // Expected findings in the order the judge must list them; in the rows with two findings the
    // lower bit comes first.
    std::vector<BitFault> faults;
    // Expected shift: 1 for one place up, -1 for one place down, 0 in every other row.
    int shift;
};

// Builds the table on the first call and returns a reference to the same static vector on each
// later call.
const std::vector<SelfTestCase>& SelfTestCases() {
    // Rows run from sound boards through single and combined bit faults, dead or stuck lines and
    // shifted readings, to boards no single fault explains. Every bit inverted, or one bit
    // computed from three others, must give unclear rather than a list of findings.
    static const std::vector<SelfTestCase> cases = {
        {"sound", [](uint8_t v) { return v; }, 0x00, 0, 1, VerdictAllRight, {}, 0},
        {"sound, a byte held before", [](uint8_t v) { return v; }, 0x5A, 0, 1, VerdictAllRight, {}, 0},
        {"D3 stuck at 0", [](uint8_t v) { return uint8_t(v & ~0x08); }, 0, 0, 1, VerdictBitFaults,
         {{StuckAt0, 3, -1}}, 0},
        {"D6 stuck at 1", [](uint8_t v) { return uint8_t(v | 0x40); }, 0, 0, 1, VerdictBitFaults,
         {{StuckAt1, 6, -1}}, 0},
        {"D0 stuck at 1, D7 at 0", [](uint8_t v) { return uint8_t((v | 0x01) & 0x7F); }, 0, 0, 1,
         VerdictBitFaults, {{StuckAt1, 0, -1}, {StuckAt0, 7, -1}}, 0},
        {"D2 and D3 swapped", [](uint8_t v) { return Swap(v, 2, 3); }, 0, 0, 1, VerdictBitFaults,
         {{Swapped, 2, 3}}, 0},
        {"D0 and D7 swapped", [](uint8_t v) { return Swap(v, 0, 7); }, 0, 0, 1, VerdictBitFaults,
         {{Swapped, 0, 7}}, 0},
        {"D4 and D5 shorted, 0 wins", [](uint8_t v) { return Short(v, 4, 5, false); }, 0, 0, 1,
         VerdictBitFaults, {{ShortedLowWins, 4, 5}}, 0},
        {"D1 and D6 shorted, 1 wins", [](uint8_t v) { return Short(v, 1, 6, true); }, 0, 0, 1,
         VerdictBitFaults, {{ShortedHighWins, 1, 6}}, 0},
        {"a swap and a stuck bit", [](uint8_t v) { return uint8_t(Swap(v, 5, 6) | 0x01); }, 0, 0, 1,
         VerdictBitFaults, {{StuckAt1, 0, -1}, {Swapped, 5, 6}}, 0},
        {"no board", [](uint8_t) { return uint8_t(0); }, 0x00, 0, 0, VerdictAllZero, {}, 0},
        {"DCD held high", [](uint8_t) { return uint8_t(0xFF); }, 0xFF, 0, 1, VerdictAllOne, {}, 0},
        {"DCD works, nothing new reaches the 4094", [](uint8_t) { return uint8_t(0); }, 0xC3, 0, 0,
         VerdictOutputsNeverFollow, {}, 0},
        {"the break refused", [](uint8_t) { return uint8_t(0); }, 0x00, 1, 0, VerdictOutputsNeverFollow, {}, 0},
        {"the break refused, a byte held", [](uint8_t) { return uint8_t(0x81); }, 0x81, 1, 0,
         VerdictOutputsNeverFollow, {}, 0},
        {"the 4094 keeps its byte", [](uint8_t) { return uint8_t(0xA5); }, 0xA5, 0, 1, VerdictOutputsNeverFollow,
         {}, 0},
        {"short RTS pulses lost", [](uint8_t) { return uint8_t(0); }, 0x00, 0, 1, VerdictInputsNeverChange, {}, 0},
        {"one place up, D0 reads 0", [](uint8_t v) { return uint8_t(v << 1); }, 0, 0, 1, VerdictShifted, {}, 1},
        {"one place up, D0 reads 1", [](uint8_t v) { return uint8_t((v << 1) | 1); }, 0, 0, 1, VerdictShifted, {},
         1},
        {"one place down", [](uint8_t v) { return uint8_t(v >> 1); }, 0, 0, 1, VerdictShifted, {}, -1},
        // A late status caught up now and then: D6 right, not shifted, when 55 was sent.
        {"one place up, one reading right",
         [](uint8_t v) { return uint8_t(v == 0x55 ? 0xEB : (v << 1) | 1); }, 0, 0, 1, VerdictShifted, {}, 1},
        {"one place up, a bit right in every pattern", [](uint8_t v) { return uint8_t((v << 1 & ~0x10) | (v & 0x10)); },
         0, 0, 1, VerdictUnclear, {}, 0},
        {"every bit inverted", [](uint8_t v) { return uint8_t(~v); }, 0, 0, 1, VerdictUnclear, {}, 0},
        {"one bit follows a sum of three",
         [](uint8_t v) { return uint8_t((v & 0xFE) | ((v ^ (v >> 1) ^ (v >> 2)) & 1)); }, 0, 0, 1,
         VerdictUnclear, {}, 0},
        {"one way only: D1 takes D2", [](uint8_t v) { return uint8_t((v & ~0x02) | ((v >> 1) & 0x02)); }, 0, 0, 1,
         VerdictUnclear, {}, 0},
    };
    return cases;
}

// Runs each row's board over every pattern, then checks verdict, exit code, shift and each
// finding. c.name is streamed into every failure so the failing row is named.
TEST(CtlSelfTest, EachFaultHasItsVerdict) {
    for (const SelfTestCase& c : SelfTestCases()) {
        SelfTestReadings r = {};
        for (int k = 0; k < SelfTestPatternCount; ++k) r.read[k] = c.board(SelfTestPatterns[k]);
        r.before = c.before;
        r.txdRefused = c.txdRefused;
        r.heldLoadDcd = c.heldLoadDcd;
        const SelfTestResult result = JudgeSelfTest(r);
        // Keys are compared as std::string so the text is compared rather than the pointers, and a
        // mismatch prints both names.
        EXPECT_EQ(SelfTestVerdictKey(result.verdict), std::string(SelfTestVerdictKey(c.verdict))) << c.name;
        // Only an all-right verdict may give ExitOk; every other verdict must give ExitFault.
        EXPECT_EQ(result.exitCode, c.verdict == VerdictAllRight ? ExitOk : ExitFault) << c.name;
        EXPECT_EQ(result.shift, c.shift) << c.name;
        // ASSERT rather than EXPECT: a count mismatch ends the test before faults[i] can be read
        // past the end of the expected vector.
        ASSERT_EQ(result.faultCount, static_cast<int>(c.faults.size())) << c.name;
        for (int i = 0; i < result.faultCount; ++i) {
            EXPECT_EQ(result.faults[i].kind, c.faults[i].kind) << c.name;
            EXPECT_EQ(result.faults[i].bit, c.faults[i].bit) << c.name;
            EXPECT_EQ(result.faults[i].other, c.faults[i].other) << c.name;
        }
    }
}

// The patterns tell every single stuck bit and every swapped pair apart.
TEST(CtlSelfTest, EveryStuckBitAndEverySwappedPair) {
    // Covers all 16 single stuck bits (eight bits at two levels) and, below, all 28 pairs with
    // other above bit.
    for (int bit = 0; bit < 8; ++bit) {
        for (int level = 0; level < 2; ++level) {
            // Zero-initialised, so before, txdRefused and heldLoadDcd stay 0 here, while the
            // table's bit-fault rows set heldLoadDcd to 1; single faults must still be judged as
            // bit faults.
            SelfTestReadings r = {};
            for (int k = 0; k < SelfTestPatternCount; ++k) {
                const uint8_t sent = SelfTestPatterns[k];
                // Level 1 forces the bit on in every pattern and level 0 forces it off. Example:
                // bit 2 at level 1 turns a sent 0x00 into 0x04.
                r.read[k] = static_cast<uint8_t>(level ? (sent | (1 << bit)) : (sent & ~(1 << bit)));
            }
            const SelfTestResult result = JudgeSelfTest(r);
            ASSERT_EQ(result.verdict, VerdictBitFaults) << "D" << bit << " stuck at " << level;
            ASSERT_EQ(result.faultCount, 1);
            EXPECT_EQ(result.faults[0].kind, level ? StuckAt1 : StuckAt0);
            EXPECT_EQ(result.faults[0].bit, bit);
        }
        for (int other = bit + 1; other < 8; ++other) {
            SelfTestReadings r = {};
            for (int k = 0; k < SelfTestPatternCount; ++k) r.read[k] = Swap(SelfTestPatterns[k], bit, other);
            const SelfTestResult result = JudgeSelfTest(r);
            // Only streamed into the failure message, to show whether the failing pair is
            // adjacent.
            const bool neighbours = other == bit + 1;
            ASSERT_EQ(result.verdict, VerdictBitFaults) << "D" << bit << " and D" << other << " swapped";
            ASSERT_EQ(result.faultCount, 1);
            EXPECT_EQ(result.faults[0].kind, Swapped);
            // A swap is reported with the lower bit in bit and the higher one in other.
            EXPECT_EQ(result.faults[0].bit, bit);
            EXPECT_EQ(result.faults[0].other, other) << neighbours;
        }
    }
}

// A result to describe, plus fragments that must each appear somewhere in its text.
struct TextCase {
    SelfTestResult result;
    std::vector<const char*> lines;
};

TEST(CtlSelfTest, TheTextNamesVerdictFindingsCauseAndCheck) {
    // Result fields in order: verdict, fault count, faults, shift, two counts that appear as "139
    // of 140 readings", and exit code.
    const TextCase cases[] = {
        {{VerdictAllRight, 0, {}, 0, 0, 0, ExitOk}, {"verdict: all-right\n", "meaning: every pattern came back"}},
        {{VerdictBitFaults, 2, {{StuckAt0, 3, -1}, {Swapped, 4, 5}}, 0, 0, 0, ExitFault},
         {"verdict: bit-faults\n", "finding: D3 stuck at 0 (4094 pin 14, 4021 pin 13)\n",
          "finding: D4 swapped with D5 (4094 pins 7 and 6, 4021 pins 4 and 5)\n", "cause: a stuck bit"}},
        {{VerdictBitFaults, 1, {{ShortedHighWins, 0, 7}}, 0, 0, 0, ExitFault},
         {"finding: D0 shorted (1 wins) with D7 (4094 pins 11 and 4, 4021 pins 1 and 7)\n"}},
        {{VerdictAllZero, 0, {}, 0, 0, 0, ExitFault}, {"verdict: all-zero\n", "DCD not wired", "check: the cable"}},
        {{VerdictAllOne, 0, {}, 0, 0, 0, ExitFault}, {"verdict: all-one\n", "DCD held high", "check: the DCD wire"}},
        {{VerdictOutputsNeverFollow, 0, {}, 0, 0, 0, ExitFault}, {"verdict: outputs-never-follow\n", "TXD (the break"}},
        {{VerdictInputsNeverChange, 0, {}, 0, 0, 0, ExitFault}, {"verdict: inputs-never-change\n", "cause: RTS"}},
        {{VerdictShifted, 0, {}, 1, 139, 140, ExitFault},
         {"verdict: shifted-by-one\n", "finding: each bit read one place up (D0 as D1, ..., D6 as D7), in 139 of 140 "
          "readings\n", "stale line status", "Which serial ports work"}},
        {{VerdictShifted, 0, {}, -1, 140, 140, ExitFault}, {"finding: each bit read one place down"}},
        {{VerdictUnclear, 0, {}, 0, 0, 0, ExitFault}, {"verdict: unclear\n", "no single fault"}},
    };
    for (const TextCase& c : cases) {
        char text[4096];
        const int length = DescribeSelfTest(c.result, WindowsText.portsDoc, text, sizeof text);
        const std::string s(text);
        // The returned length must equal the length of the text up to its terminator.
        EXPECT_EQ(length, static_cast<int>(s.size()));
        for (const char* part : c.lines) EXPECT_NE(s.find(part), std::string::npos) << part << "\nin\n" << s;
        // Every verdict's text, whatever its fragments, must carry meaning, cause and check lines.
        // Each must follow a newline, so none of them is the first line.
        for (const char* start : {"\nmeaning: ", "\ncause: ", "\ncheck: "}) {
            EXPECT_NE(s.find(start), std::string::npos) << start << "\nin\n" << s;
        }
    }
    // A short buffer is cut, not overrun.
    char small[16];
    // Filled with 'x' so any byte written past the given size shows.
    std::memset(small, 'x', sizeof small);
    // Size 12 leaves room for 11 characters and the terminator, and "verdict: al" is those 11. So
    // the return is the written length, not the full text's length.
    const int length = DescribeSelfTest({VerdictAllZero, 0, {}, 0, 0, 0, ExitFault}, "", small, 12);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(std::string(small), "verdict: al");
    // Index 12 lies just past the stated size and must stay untouched.
    EXPECT_EQ(small[12], 'x');
}

// Where a verdict's advice sends its user for the table of ports is the
// platform's own place: the read-me's section on Windows, a file on Linux.
TEST(CtlSelfTest, TheAdviceNamesThePlatformsTableOfPorts) {
    // Each platform's texts are checked against the other platform's place, so a wrong place named
    // on either side fails.
    for (const PlatformText* platform : {&WindowsText, &PosixText}) {
        const PlatformText* other = platform == &WindowsText ? &PosixText : &WindowsText;
        std::string all;
        // Loops over verdict values as integers, so this needs the verdicts from VerdictAllRight
        // to VerdictUnclear to be contiguous. faultCount 0 is passed even for bit-faults.
        for (int verdict = VerdictAllRight; verdict <= VerdictUnclear; ++verdict) {
            char text[4096];
            DescribeSelfTest({verdict, 0, {}, 0, 0, 0, ExitFault}, platform->portsDoc, text, sizeof text);
            all += text;
        }
        // The probe's verdicts are walked the same way, from ProbeAllRight to
        // ProbeRequestsRefused.
        for (int verdict = ProbeAllRight; verdict <= ProbeRequestsRefused; ++verdict) {
            char text[2048];
            DescribeProbe({verdict, ExitFault}, platform->portsDoc, text, sizeof text);
            all += text;
        }
        size_t named = 0;
        // Counts each occurrence by resuming the search one past the last match.
        for (size_t at = all.find(platform->portsDoc); at != std::string::npos; at = all.find(platform->portsDoc, at + 1)) {
            ++named;
        }
        EXPECT_EQ(named, 5u) << all;  // outputs-never-follow, inputs-never-change, shifted, stale, refused
        // The other platform's place must appear nowhere, and no text may contain '@'.
        EXPECT_EQ(all.find(other->portsDoc), std::string::npos) << all;
        EXPECT_EQ(all.find('@'), std::string::npos) << all;
    }
}

// ---- The probe ---------------------------------------------------------------

struct ProbeCase {
    // Readings from the fast and slow passes. Both vectors have the same length in every case, and
    // count is taken from fast.
    std::vector<uint8_t> fast;
    std::vector<uint8_t> slow;
    // Nonzero marks the requests as refused; even with matching readings it gives
    // requests-refused.
    int refused;
    int verdict;
    int exitCode;
};

// Matching 0xA5 readings give all-right, and all 0x00 or all 0xFF give undecided yet still ExitOk.
// A single differing reading, in either the fast or the slow pass, gives stale-status.
TEST(CtlProbe, EachReadingHasItsVerdict) {
    const ProbeCase cases[] = {
        {{0xA5, 0xA5}, {0xA5, 0xA5}, 0, ProbeAllRight, ExitOk},
        {{0x00, 0x00}, {0x00, 0x00}, 0, ProbeUndecided, ExitOk},
        {{0xFF, 0xFF}, {0xFF, 0xFF}, 0, ProbeUndecided, ExitOk},
        {{0x4A, 0xA5}, {0xA5, 0xA5}, 0, ProbeStaleStatus, ExitFault},
        {{0xA5, 0xA5}, {0xA5, 0x4A}, 0, ProbeStaleStatus, ExitFault},
        {{0xA5, 0xA5}, {0xA5, 0xA5}, 1, ProbeRequestsRefused, ExitFault},
    };
    for (const ProbeCase& c : cases) {
        const int count = static_cast<int>(c.fast.size());
        const ProbeResult result = JudgeProbe({count, c.fast.data(), c.slow.data(), c.refused});
        EXPECT_EQ(ProbeVerdictKey(result.verdict), std::string(ProbeVerdictKey(c.verdict)));
        EXPECT_EQ(result.exitCode, c.exitCode);
        char text[2048];
        DescribeProbe(result, WindowsText.portsDoc, text, sizeof text);
        const std::string s(text);
        // The key line must start the text at offset 0, and an advice line must follow somewhere
        // after it.
        EXPECT_EQ(s.find(std::string("verdict: ") + ProbeVerdictKey(c.verdict) + "\n"), 0u) << s;
        EXPECT_NE(s.find("\nadvice: "), std::string::npos) << s;
    }
}

// An empty list gives 0 for both. An even count takes the lower middle value in sorted order: {4,
// 1, 3, 2} orders to 1 2 3 4 and gives 2, and {9, 9, 1, 9} orders to 1 9 9 9 and gives 9.
TEST(CtlProbe, MedianAndMax) {
    struct Case {
        std::vector<long> values;
        long median;
        long max;
    };
    const Case cases[] = {{{}, 0, 0}, {{7}, 7, 7}, {{5, 1, 3}, 3, 5}, {{4, 1, 3, 2}, 2, 4}, {{9, 9, 1, 9}, 9, 9}};
    for (Case c : cases) {
        // For the empty case data() may be null, and a count of 0 must still give zeros.
        const Spread s = SpreadOf(c.values.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(s.median, c.median);
        EXPECT_EQ(s.max, c.max);
    }
}

}  // namespace
