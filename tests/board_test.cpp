// The board's faults and the port's behaviours (board/settings.h, port.h), as
// the program's exchange meets them through the test double's driver, and the
// control file's keys that set them.
#include "board.h"
#include "comport.h"
#include "fixture.h"
#include "port.h"
#include "settings.h"
#include "shiftlink.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<const char*, const char*>>;

BoardSettings SettingsOf(const Lines& lines) {
    BoardSettings settings;
    for (const auto& line : lines) EXPECT_TRUE(BoardSettingApply(settings, line.first, line.second)) << line.first;
    return settings;
}

class BoardPortTest : public BoardOnCom3Test {
protected:
    // The control file's settings, as the virtual board applies them.
    void Apply(const BoardSettings& settings) {
        board.loopback = settings.loopback;
        BoardSetInputByte(board, static_cast<uint8_t>(settings.inputs));
        BoardSetFaults(board, settings.faults);
        port->link.behaviour = settings.port;
    }
    int32_t Exchange(int32_t output) {
        OutputByte = output;
        ShiftExchange();
        return InputByte;
    }
};

struct FaultCase {
    Lines settings;
    int32_t output;     // sent twice
    uint8_t outputs;    // the board's output wires after it, D7..D0
    int32_t read;       // what the second exchange reads
};

TEST_F(BoardPortTest, FaultsAndPortBehavioursAsTheExchangeMeetsThem) {
    const FaultCase cases[] = {
        {{{"inputs", "5A"}}, 0xA5, 0xA5, 0x5A},
        {{{"inputs", "loopback"}}, 0xC3, 0xC3, 0xC3},
        {{{"output_stuck0", "81"}}, 0xFF, 0x7E, 0x00},
        {{{"output_stuck1", "80"}}, 0x00, 0x80, 0x00},
        {{{"output_stuck0", "01"}, {"output_stuck1", "01"}}, 0x00, 0x01, 0x00},  // a short to 1 wins
        {{{"inputs", "FF"}, {"input_stuck0", "0F"}}, 0x00, 0x00, 0xF0},
        {{{"inputs", "00"}, {"input_stuck1", "10"}}, 0x00, 0x00, 0x10},
        {{{"output_swap", "0"}}, 0x01, 0x02, 0x00},
        {{{"output_swap", "6"}}, 0x40, 0x80, 0x00},
        {{{"output_swap", "3"}}, 0x18, 0x18, 0x00},  // equal bits: nothing shows
        {{{"inputs", "40"}, {"input_swap", "6"}}, 0x00, 0x00, 0x80},
        {{{"inputs", "01"}, {"input_swap", "0"}}, 0x00, 0x00, 0x02},
        {{{"inputs", "loopback"}, {"output_stuck1", "01"}}, 0x00, 0x01, 0x01},  // the fault seen back
        {{{"inputs", "loopback"}, {"input_swap", "1"}}, 0x02, 0x02, 0x04},
        {{{"inputs", "FF"}, {"dcd_wired", "0"}}, 0x00, 0x00, 0x00},
        {{{"inputs", "FF"}, {"dcd_wired", "1"}}, 0x00, 0x00, 0xFF},
        // No break: TXD idles at 0, every output bit goes out as 0.
        {{{"inputs", "A5"}, {"break", "0"}}, 0xFF, 0x00, 0xA5},
        // RTS only with DTR: the load and strobe pulses never reach the board.
        {{{"inputs", "FF"}, {"rts_waits_for_dtr", "1"}}, 0xFF, 0x00, 0x00},
    };
    for (const FaultCase& c : cases) {
        std::string described;
        for (const auto& line : c.settings) described += std::string(line.first) + " " + line.second + "; ";
        SCOPED_TRACE(::testing::Message() << described << "output 0x" << std::hex << c.output);
        TearDown();
        fakecomm::Reset();
        fakeclock::Start(0, 10000000, 1);
        board = Board();
        SetUp();
        Apply(SettingsOf(c.settings));
        Exchange(c.output);
        const int32_t read = Exchange(c.output);
        EXPECT_EQ(BoardOutputByte(board), c.outputs);
        EXPECT_EQ(read, c.read);
    }
}

struct CachedCase {
    long requestUs;     // what each request of the driver costs
    long periodUs;      // status_period_us
    long afterChangeUs; // status_after_change_us
    bool shifted;       // the read byte is the inputs shifted by one (D0 lost)
};

// A cached status is right when the last report came after the line changed:
// the exchange puts two line changes between a clock edge and the read after
// it, so it depends on what a request costs against the report interval.
TEST_F(BoardPortTest, ACachedStatusReadsTheBitBeforeWhenReportsLagTheClock) {
    const CachedCase cases[] = {
        {1000, 1000, 0, false},      // two changes of 1 ms outlast a 1 ms report
        {100, 16000, 0, true},       // fast changes, reports every 16 ms only
        {100, 16000, 50, false},     // ... but sent 50 us after each change
        {100, 16000, 1000, true},    // ... sent too late for the read
    };
    for (const CachedCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "request " << c.requestUs << " us, period " << c.periodUs
                                          << " us, after change " << c.afterChangeUs << " us");
        TearDown();
        fakecomm::Reset();
        fakeclock::Start(0, 10000000, 1);
        board = Board();
        SetUp();
        port->requestCost = c.requestUs * 10;  // 10 counts per us
        BoardSettings settings;
        settings.inputs = 0x96;
        settings.port.statusCached = true;
        settings.port.statusPeriodUs = c.periodUs;
        settings.port.statusAfterChangeUs = c.afterChangeUs;
        Apply(settings);
        int32_t read = 0;
        for (int i = 0; i < 3; ++i) read = Exchange(0x00);
        if (c.shifted) {
            // Each bit read is the one before it: D(k) shows bit k-1.
            EXPECT_NE(read, 0x96);
        } else {
            EXPECT_EQ(read, 0x96);
        }
    }
}

TEST(PortLinkTest, CachedStatusIsTheLevelAtTheLastReport) {
    PortLink link;
    link.behaviour.statusCached = true;
    link.behaviour.statusPeriodUs = 1000;
    Board board;
    BoardSetInputByte(board, 0x01);  // D0 at P8, which the load puts at DCD
    PortNoteBoard(link, board, 0);
    PortDrive(link, board, true, false, false, 1'500'000);  // load at 1.5 ms: DCD on
    struct { long long t; bool dcd; } reads[] = {
        {1'500'000, false}, {1'999'999, false}, {2'000'000, true}, {5'000'000, true},
    };
    for (const auto& r : reads) EXPECT_EQ(PortReadDcd(link, board, r.t), r.dcd) << "at " << r.t << " ns";
    link.behaviour.statusAfterChangeUs = 200;
    PortDrive(link, board, false, false, false, 5'100'000);
    BoardSetInputByte(board, 0x00);
    PortDrive(link, board, true, false, false, 5'200'000);  // DCD off now
    EXPECT_TRUE(PortReadDcd(link, board, 5'399'999)) << "report not yet arrived";
    EXPECT_FALSE(PortReadDcd(link, board, 5'400'000)) << "report 200 us after the change";
    link.behaviour.statusCached = false;
    EXPECT_FALSE(PortReadDcd(link, board, 5'200'000)) << "live";
}

TEST(PortLinkTest, RtsWaitsForTheNextDtrChange) {
    PortLink link;
    link.behaviour.rtsWaitsForDtr = true;
    Board board;
    struct { bool rts, dtr; bool atBoard; } steps[] = {
        {true, false, false},  // held
        {false, false, false}, // a whole pulse lost
        {true, false, false},
        {true, true, true},    // arrives with DTR
        {false, true, true},   // held again
        {false, false, false},
    };
    for (const auto& s : steps) {
        PortDrive(link, board, s.rts, s.dtr, false, 0);
        EXPECT_EQ(board.out.strobe, s.atBoard) << "asked rts " << s.rts << " dtr " << s.dtr;
        EXPECT_EQ(board.out.clock, s.dtr);
    }
}

struct KeyCase {
    const char* key;
    const char* value;
    bool taken;
    const char* text;  // how it reads back, when taken
};

TEST(BoardSettingsTest, EveryKeyTakesItsValuesAndRefusesOthers) {
    const KeyCase cases[] = {
        {"inputs", "A5", true, "A5"}, {"inputs", "loopback", true, "loopback"}, {"inputs", "1FF", false, ""},
        {"inputs", "", false, ""}, {"fail", "1", true, "1"}, {"fail", "2", false, ""},
        {"delay_us", "1000", true, "1000"}, {"delay_us", "-1", false, ""}, {"change_us", "4000", true, "4000"},
        {"change_us", "1ms", false, ""}, {"status_us", "2500", true, "2500"}, {"status", "cached", true, "cached"},
        {"frame_errors", "3", true, "3"}, {"frame_errors", "-3", false, ""},
        {"status", "live", true, "live"}, {"status", "pushed", false, ""},
        {"status_period_us", "16000", true, "16000"}, {"status_after_change_us", "0", true, "0"},
        {"break", "0", true, "0"}, {"break", "yes", false, ""}, {"rts_waits_for_dtr", "1", true, "1"},
        {"output_stuck0", "0f", true, "0F"}, {"output_stuck1", "80", true, "80"}, {"input_stuck0", "FF", true, "FF"},
        {"input_stuck1", "100", false, ""}, {"input_stuck1", "3c", true, "3C"}, {"output_swap", "6", true, "6"}, {"output_swap", "7", false, ""},
        {"input_swap", "-1", true, "-1"}, {"input_swap", "-2", false, ""}, {"dcd_wired", "0", true, "0"},
        {"no_such_key", "1", false, ""},
    };
    std::vector<std::string> seen;
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << " " << c.value);
        BoardSettings settings;
        const BoardSettings before = settings;
        EXPECT_EQ(BoardSettingApply(settings, c.key, c.value), c.taken);
        char text[32] = "";
        if (c.taken) {
            ASSERT_TRUE(BoardSettingText(settings, c.key, text, sizeof text));
            EXPECT_STREQ(text, c.text);
            seen.push_back(c.key);
        } else if (BoardSettingText(before, c.key, text, sizeof text)) {
            char after[32] = "";
            BoardSettingText(settings, c.key, after, sizeof after);
            EXPECT_STREQ(after, text) << "a refused value changes nothing";
        }
    }
    for (int i = 0; BoardSettingKey(i) != nullptr; ++i) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), BoardSettingKey(i)), seen.end())
            << BoardSettingKey(i) << " has no case";
    }
}

// A control file may hold any text: a number strtol cannot hold, or one
// whose microseconds overflow once the port turns them into nanoseconds,
// must be refused, not clamped and multiplied.
TEST(BoardSettingsTest, NumbersOutOfRangeAreRefused) {
    const char* const counts[] = {"delay_us", "change_us", "status_us", "status_period_us", "status_after_change_us"};
    const char* const tooLarge[] = {"99999999999999999999", "9223372036854775807", "1000000000001"};
    for (const char* key : counts) {
        for (const char* value : tooLarge) {
            SCOPED_TRACE(::testing::Message() << key << " " << value);
            BoardSettings settings;
            EXPECT_FALSE(BoardSettingApply(settings, key, value));
        }
        BoardSettings settings;
        EXPECT_TRUE(BoardSettingApply(settings, key, "1000000000000")) << key << ": the largest taken";
    }
    const std::pair<const char*, const char*> others[] = {
        {"inputs", "10000000000000000000000"}, {"fail", "18446744073709551617"},
        {"output_swap", "-99999999999999999999"}, {"input_stuck0", "FFFFFFFFFFFFFFFFFF"},
    };
    for (const auto& o : others) {
        BoardSettings settings;
        EXPECT_FALSE(BoardSettingApply(settings, o.first, o.second)) << o.first << " " << o.second;
    }
    // The largest values taken, through a cached status read far into the
    // monotonic clock's range.
    BoardSettings settings;
    ASSERT_TRUE(BoardSettingApply(settings, "status", "cached"));
    ASSERT_TRUE(BoardSettingApply(settings, "status_period_us", "1000000000000"));
    ASSERT_TRUE(BoardSettingApply(settings, "status_after_change_us", "1000000000000"));
    PortLink link;
    link.behaviour = settings.port;
    Board board;
    BoardSetInputByte(board, 0x01);
    PortDrive(link, board, true, false, false, 1'000'000'000'000'005LL);  // DCD on, just after a report
    EXPECT_FALSE(PortReadDcd(link, board, 1'000'000'000'000'006LL)) << "the report before the change";
}

TEST(BoardSettingsTest, DefaultsAreAPerfectPortAndABoardWithoutFaults) {
    const std::pair<const char*, const char*> defaults[] = {
        {"inputs", "00"}, {"fail", "0"}, {"delay_us", "0"}, {"change_us", "0"}, {"status_us", "0"}, {"frame_errors", "0"},
        {"status", "live"}, {"status_period_us", "1000"}, {"status_after_change_us", "0"}, {"break", "1"},
        {"rts_waits_for_dtr", "0"}, {"output_stuck0", "00"}, {"output_stuck1", "00"}, {"input_stuck0", "00"},
        {"input_stuck1", "00"}, {"output_swap", "-1"}, {"input_swap", "-1"}, {"dcd_wired", "1"},
    };
    const BoardSettings settings;
    int count = 0;
    for (const auto& d : defaults) {
        char text[32] = "";
        ASSERT_TRUE(BoardSettingText(settings, d.first, text, sizeof text)) << d.first;
        EXPECT_STREQ(text, d.second) << d.first;
        ++count;
    }
    int keys = 0;
    while (BoardSettingKey(keys) != nullptr) ++keys;
    EXPECT_EQ(count, keys);
}

}  // namespace
