// The termios a port gets when it is opened: raw, with the caller's framing,
// or without settings the framing it had. A pseudo-terminal cannot show
// this (it makes every character 8 bits without parity), so the termios is
// made here from a chosen one.
#include <gtest/gtest.h>

#include <termios.h>

#include "configure.h"
#include "mode.h"

namespace {

const tcflag_t Framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

struct TermiosCase {
    const char* what;
    tcflag_t cflag, iflag;   // as the port has them
    const char* settings;    // nullptr: opened without
    tcflag_t framing;        // the framing flags written
    bool parityCheck;        // INPCK written
    bool custom;             // the rate goes through termios2
};

TEST(MakeLineTermios, TheFramingIsTheCallersOrWithoutSettingsThePorts) {
    const TermiosCase cases[] = {
        {"without settings, 7 bits odd parity 2 stops", CS7 | PARENB | PARODD | CSTOPB, INPCK, nullptr,
         CS7 | PARENB | PARODD | CSTOPB, true, false},
        {"without settings, mark parity unchecked", CS8 | PARENB | PARODD | CMSPAR, 0, nullptr,
         CS8 | PARENB | PARODD | CMSPAR, false, false},
        {"without settings, 8 bits no parity", CS8, 0, nullptr, CS8, false, false},
        {"settings over a 7-bit port", CS7 | PARENB | PARODD | CSTOPB, INPCK, "9600,n,8,1", CS8, false, false},
        {"settings with even parity", CS8, 0, "19200,e,7,1", CS7 | PARENB, true, false},
        {"a rate termios has no constant for", CS8, 0, "12345,n,8,2", CS8 | CSTOPB, false, true},
    };
    for (const TermiosCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the port had, the line ends raw and free of flow control.
        termios t{};
        t.c_cflag = c.cflag | HUPCL | CRTSCTS | B2400;
        t.c_iflag = c.iflag | ICRNL | IXON;
        t.c_lflag = ICANON | ECHO | ISIG;
        LineSettings settings{};
        if (c.settings != nullptr) {
            ASSERT_TRUE(ParseLineSettings(c.settings, settings));
        }
        bool custom = !c.custom;
        ASSERT_TRUE(MakeLineTermios(t, c.settings != nullptr ? &settings : nullptr, nullptr, custom));
        EXPECT_EQ(t.c_cflag & Framing, c.framing);
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityCheck);
        EXPECT_EQ(custom, c.custom);
        EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        EXPECT_EQ(t.c_cflag & (HUPCL | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON), 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        if (c.settings == nullptr) {
            EXPECT_EQ(cfgetospeed(&t), speed_t(B2400)) << "the speed it had";
        }
    }
}

}  // namespace
