// The mode string of a POSIX port, as the pure functions of the front read
// it: where the device ends, and the settings grammar.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mode.h"

namespace {

// One row of the split table: the whole mode string, the text expected before the dividing colon,
// and the settings text expected after it.
struct SplitCase {
    const char* mode;
    const char* device;
    const char* settings;  // nullptr: none
};

// The rows show that device names may hold colons of their own, as the by-path names do, so only
// the last colon can divide, and then only when settings text follows it; an empty tail, or one
// like "x" or "1", keeps the whole string as the device.
TEST(SplitMode, TheLastColonDividesOnlyWhenSettingsFollow) {
    const SplitCase cases[] = {
        {"/dev/ttyUSB0:9600,n,8,1", "/dev/ttyUSB0", "9600,n,8,1"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", nullptr},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", nullptr},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0:115200,e,7,2",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "115200,e,7,2"},
        {"/dev/ttyS0:9600,x,8,1", "/dev/ttyS0", "9600,x,8,1"},  // meant as settings, refused later
        {"/dev/ttyS0:9600,n,8,1:x", "/dev/ttyS0:9600,n,8,1:x", nullptr},
        {"/dev/ttyS0:", "/dev/ttyS0:", nullptr},
        {"/dev/a,b:1", "/dev/a,b:1", nullptr},  // a ',' before the last ':' makes no settings
        {":9600,n,8,1", "", "9600,n,8,1"},
        {"", "", nullptr},
        {"Com3:9600,n,8,1", "Com3", "9600,n,8,1"},
    };
    for (const SplitCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const ModeParts parts = SplitMode(c.mode);
        // deviceLength counts bytes from the start of the mode string, so the expected device is
        // compared with that prefix; for ":9600,n,8,1" the length is 0.
        EXPECT_EQ(std::string(c.mode, parts.deviceLength), c.device);
        // A null in the table means no settings pointer at all, which is not the same as an empty
        // settings text.
        if (c.settings == nullptr) {
            EXPECT_EQ(parts.settings, nullptr);
        } else {
            ASSERT_NE(parts.settings, nullptr);
            EXPECT_STREQ(parts.settings, c.settings);
        }
    }
}

// Refused rows give only the text and false; the remaining fields keep these defaults and are
// never compared.
struct GrammarCase {
    const char* text;
    bool taken;
    uint32_t baud = 0;
    Parity parity = Parity::None;
    int dataBits = 0;
    StopBits stopBits = StopBits::One;
};

// Taken: a baud from 1 to 2147483647 with leading zeros allowed but no sign, one parity letter n,
// e, o, m or s in either case, 5 to 8 data bits, and stop bits 1, 2, or 1.5 with 5 data bits;
// anything extra, missing or padded with spaces is refused.
TEST(ParseLineSettings, TheFormTheProgramPassesAndNothingElse) {
    const GrammarCase cases[] = {
        {"9600,n,8,1", true, 9600, Parity::None, 8, StopBits::One},
        {"19200,E,7,2", true, 19200, Parity::Even, 7, StopBits::Two},
        {"300,o,6,1", true, 300, Parity::Odd, 6, StopBits::One},
        {"110,m,5,1.5", true, 110, Parity::Mark, 5, StopBits::OneAndHalf},
        {"12345,S,8,2", true, 12345, Parity::Space, 8, StopBits::Two},
        {"2147483647,n,8,1", true, 2147483647u, Parity::None, 8, StopBits::One},
        {"0009600,n,8,1", true, 9600, Parity::None, 8, StopBits::One},
        {"2147483648,n,8,1", false},
        {"99999999999999999999,n,8,1", false},
        {"0,n,8,1", false},
        {"-9600,n,8,1", false},
        {"+9600,n,8,1", false},
        {"9600,x,8,1", false},
        {"9600,nn,8,1", false},
        {"9600,n,4,1", false},
        {"9600,n,9,1", false},
        {"9600,n,8,1.5", false},  // 1.5 stop bits only with 5 data bits
        {"9600,n,8,3", false},
        {"9600,n,8,1,x", false},
        {"9600,n,8", false},
        {"9600,n,8,", false},
        {" 9600,n,8,1", false},
        {"9600,n,8,1 ", false},
        {"9600,,8,1", false},
        {"", false},
    };
    for (const GrammarCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The record starts from known values, so the byte comparison below catches a parse that
        // writes some fields before it finds the text bad.
        LineSettings s = {1, Parity::Odd, 6, StopBits::Two};
        const LineSettings before = s;
        EXPECT_EQ(ParseLineSettings(c.text, s), c.taken);
        if (!c.taken) {
            EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0) << "a refused text changes nothing";
            continue;
        }
        EXPECT_EQ(s.baud, c.baud);
        EXPECT_EQ(s.parity, c.parity);
        EXPECT_EQ(s.dataBits, c.dataBits);
        EXPECT_EQ(s.stopBits, c.stopBits);
    }
}

}  // namespace
