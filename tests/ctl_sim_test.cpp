// The boards simulated for sim: names: each name's board, or the forms it
// takes, and the exchange moving them.
#include "options.h"
#include "sim.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// ---- The simulated boards ----------------------------------------------------

// A sim: name and what it sets of the virtual board's settings (the rest at
// their defaults), or the refusal.
struct SimCase {
    const char* text;
    int result;
    std::function<void(BoardSettings&)> set;  // the settings wanted, from the defaults
    const char* errorPart;                    // when refused: the part named
};

const std::vector<SimCase>& SimNameCases() {
    static const std::vector<SimCase> cases = {
        // the inputs
        {"sim:loopback", 1, [](BoardSettings& s) { s.loopback = true; }, ""},
        {"sim:A5", 1, [](BoardSettings& s) { s.inputs = 0xA5; }, ""},
        {"sim:a5", 1, [](BoardSettings& s) { s.inputs = 0xA5; }, ""},
        {"sim:0", 1, [](BoardSettings&) {}, ""},
        {"sim:F", 1, [](BoardSettings& s) { s.inputs = 0x0F; }, ""},
        {"sim:", 0, nullptr, "not sim:"},
        {"sim:100", 0, nullptr, "not 100"},
        {"sim:+A5", 0, nullptr, "not +A5"},
        {"sim:0xA5", 0, nullptr, "not 0xA5"},
        {"sim:loop", 0, nullptr, "not loop"},
        {"sim:stuck0=04", 0, nullptr, "not stuck0=04"},
        // each fault of the board
        {"sim:loopback,stuck0=04", 1, [](BoardSettings& s) { s.loopback = true; s.faults.outputStuck0 = 0x04; }, ""},
        {"sim:loopback,stuck1=80", 1, [](BoardSettings& s) { s.loopback = true; s.faults.outputStuck1 = 0x80; }, ""},
        {"sim:loopback,in-stuck0=1", 1, [](BoardSettings& s) { s.loopback = true; s.faults.inputStuck0 = 0x01; }, ""},
        {"sim:loopback,in-stuck1=FF", 1, [](BoardSettings& s) { s.loopback = true; s.faults.inputStuck1 = 0xFF; }, ""},
        {"sim:loopback,swap=0", 1, [](BoardSettings& s) { s.loopback = true; s.faults.outputSwap = 0; }, ""},
        {"sim:loopback,in-swap=6", 1, [](BoardSettings& s) { s.loopback = true; s.faults.inputSwap = 6; }, ""},
        {"sim:A5,no-dcd", 1, [](BoardSettings& s) { s.inputs = 0xA5; s.faults.dcdWired = false; }, ""},
        // and of the port
        {"sim:loopback,no-break", 1, [](BoardSettings& s) { s.loopback = true; s.port.breakWorks = false; }, ""},
        {"sim:loopback,rts-waits", 1, [](BoardSettings& s) { s.loopback = true; s.port.rtsWaitsForDtr = true; }, ""},
        {"sim:A5,pulled", 1, [](BoardSettings& s) { s.inputs = 0xA5; s.fail = true; }, ""},
        // several, the last of one kind winning
        {"sim:loopback,no-break,in-stuck1=01,swap=3", 1,
         [](BoardSettings& s) {
             s.loopback = true;
             s.port.breakWorks = false;
             s.faults.inputStuck1 = 0x01;
             s.faults.outputSwap = 3;
         },
         ""},
        {"sim:loopback,stuck0=01,stuck0=02", 1,
         [](BoardSettings& s) { s.loopback = true; s.faults.outputStuck0 = 0x02; }, ""},
        // values out of their range or form, options unknown, empty parts
        {"sim:loopback,stuck0=100", 0, nullptr, "not stuck0=100"},
        {"sim:loopback,stuck0=", 0, nullptr, "not stuck0="},
        {"sim:loopback,stuck0", 0, nullptr, "not stuck0"},
        {"sim:loopback,swap=7", 0, nullptr, "not swap=7"},
        {"sim:loopback,swap=-1", 0, nullptr, "not swap=-1"},
        {"sim:loopback,in-swap=01", 0, nullptr, "not in-swap=01"},
        {"sim:loopback,no-dcd=1", 0, nullptr, "not no-dcd=1"},
        {"sim:loopback,stuck", 0, nullptr, "not stuck"},
        {"sim:loopback,", 0, nullptr, "not sim:loopback,"},
        {"sim:loopback,,no-dcd", 0, nullptr, "not sim:loopback,,no-dcd"},
        {"sim:loopback,delay_us=5", 0, nullptr, "not delay_us=5"},
        {"sim:loopback,output_stuck0=04", 0, nullptr, "not output_stuck0=04"},
        {"sim:loopback,a-name-longer-than-any-option-there-is", 0, nullptr, "not a-name-longer-than"},
    };
    return cases;
}

// Every setting, in the control file's words.
std::string SettingsText(const BoardSettings& s) {
    std::string text;
    for (int i = 0; BoardSettingKey(i) != nullptr; ++i) {
        char value[32];
        BoardSettingText(s, BoardSettingKey(i), value, sizeof value);
        text += std::string(BoardSettingKey(i)) + "=" + value + " ";
    }
    return text;
}

TEST(CtlSim, EachNameGivesItsBoardOrTheFormsItTakes) {
    for (const SimCase& c : SimNameCases()) {
        BoardSettings got;
        got.inputs = 0x3C;  // replaced whenever the name is taken
        char error[ReasonSize] = "untouched";
        const int result = SimParse(c.text, &got, error, sizeof error);
        ASSERT_EQ(result, c.result) << c.text << " -> " << error;
        if (result == 0) {
            const std::string e = error;
            EXPECT_NE(e.find(c.errorPart), std::string::npos) << c.text << "\n got: " << e << "\n expected: ..."
                                                              << c.errorPart << "...";
            for (int n = 0; SimOptionForm(n) != nullptr; ++n) {
                EXPECT_NE(e.find(SimOptionForm(n)), std::string::npos) << c.text << ": the refusal names "
                                                                       << SimOptionForm(n);
            }
            EXPECT_EQ(e.find('\n'), std::string::npos) << "one line: " << e;
            EXPECT_EQ(got.inputs, 0x3C) << c.text << ": a refused name leaves the settings alone";
            continue;
        }
        EXPECT_STREQ(error, "") << c.text;
        BoardSettings expected;
        c.set(expected);
        EXPECT_EQ(SettingsText(got), SettingsText(expected)) << c.text;
    }
    for (const char* name : {"sim:loopback", "sim:", "sim:bogus"}) EXPECT_EQ(SimIsName(name), 1) << name;
    for (const char* other : {"Com3", "/dev/ttyUSB0", "sim", "SIM:loopback", "simulated", "/dev/sim:0"}) {
        EXPECT_EQ(SimIsName(other), 0) << other;
    }
}

// A wait the simulated board does not need: its lines take effect at once.
int32_t NoWait(int32_t) { return 0; }

// The running board, moved by the exchange through its lines: what it gives
// back with each fault, and its handles.
TEST(CtlSim, TheExchangeMovesTheSimulatedBoard) {
    const struct {
        const char* name;
        int32_t first;     // the inputs the first exchange, sending 5A, reads
        int32_t second;    // those the second, sending 00, reads
        int32_t refused;   // line changes refused in each
        int32_t heldLoad;  // DCD after the held load
    } cases[] = {
        {"sim:loopback", 0x00, 0x5A, 0, 1},
        {"sim:A5", 0xA5, 0xA5, 0, 1},
        {"sim:3C", 0x3C, 0x3C, 0, 0},
        {"sim:loopback,stuck1=01", 0x01, 0x5B, 0, 1},
        {"sim:loopback,in-swap=0", 0x00, 0x59, 0, 1},
        {"sim:loopback,no-dcd", 0x00, 0x00, 0, 0},
        {"sim:loopback,no-break", 0x00, 0x00, 0, 0},
        {"sim:A5,pulled", 0x00, 0x00, ShiftLineChanges, 0},
    };
    for (const auto& c : cases) {
        const int32_t port = SimOpen(c.name);
        ASSERT_GT(port, 0) << c.name;
        const ShiftLink link = {&SimLines, port};
        int32_t first = -1, second = -1;
        EXPECT_EQ(ShiftExchangeWith(link, 0x5A, &ShiftProgramWaits, NoWait, &first), c.refused) << c.name;
        EXPECT_EQ(ShiftExchangeWith(link, 0x00, &ShiftProgramWaits, NoWait, &second), c.refused) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
        EXPECT_EQ(ShiftHeldLoadDcd(link, &ShiftProgramWaits, NoWait), c.heldLoad) << c.name;
        EXPECT_EQ(SimClose(port), 1) << c.name;
        EXPECT_EQ(SimLines.setDtr(port, 0), 0) << c.name << ": a closed board refuses";
        EXPECT_EQ(SimClose(port), 0) << c.name << ": closed once";
    }
    // Four at once, each its own; a fifth refused, and a name that is none.
    int32_t ports[4];
    for (int32_t& port : ports) {
        port = SimOpen("sim:loopback");
        EXPECT_GT(port, 0);
    }
    EXPECT_EQ(SimOpen("sim:loopback"), 0) << "a fifth";
    int32_t input = 0;
    EXPECT_EQ(ShiftExchangeWith({&SimLines, ports[1]}, 0xC3, &ShiftProgramWaits, NoWait, &input), 0);
    EXPECT_EQ(ShiftExchangeWith({&SimLines, ports[2]}, 0x00, &ShiftProgramWaits, NoWait, &input), 0);
    EXPECT_EQ(input, 0x00) << "the other board's outputs";
    EXPECT_EQ(ShiftExchangeWith({&SimLines, ports[1]}, 0x00, &ShiftProgramWaits, NoWait, &input), 0);
    EXPECT_EQ(input, 0xC3) << "its own";
    for (int32_t port : ports) EXPECT_EQ(SimClose(port), 1);
    EXPECT_EQ(SimOpen("sim:loopback,bogus"), 0);
    EXPECT_EQ(SimOpen("Com3"), 0);
    for (int32_t handle : {0, -1, 5}) EXPECT_EQ(SimLines.getDcd(handle), 0) << handle;
}

}  // namespace
