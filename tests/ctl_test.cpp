// serio8ctl's decisions: the command line, the self-test's verdict from what a
// loopback board with each kind of fault gives back, the probe's verdict, the
// boards simulated for sim: names.
#include "fakeclock.h"
#include "mqtt.h"
#include "options.h"
#include "sim.h"
#include "stop.h"
#include "verdict.h"
#include "watchlog.h"
#include "why.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- The command line ------------------------------------------------------

struct OptionCase {
    // ParseArgs puts the program's name in front of these, so an empty list stands for a command
    // line with no arguments at all. The strings must live as long as the table, as string
    // literals and the namespace-level LongPath and TooLongPath do.
    std::vector<const char*> args;  // after the program's name
    // What ParseOptions must return: 0 when it takes the line, 1 when it refuses it.
    // ExpectEachCommandLine asserts this before it looks at anything else.
    int result;
    // Compared member by member only when result is 0, and for help, version and list only its
    // command is compared. Refused rows leave it value-initialised with {}.
    Options expected;               // when result is 0
    // Matched with strstr, so any run of characters from the message will do, whether from its
    // start, middle or end. Accepted rows hold "" and it is never read for them.
    const char* errorPart;          // when result is 1
};

// The defaults but for what is named.
Options With(int command, const char* port, int output = 0, int period = 100, int duration = 0, int slow = 10000,
             const char* csv = nullptr, const char* vcd = nullptr) {
    // The braces follow the order of Options' members: command, port, output, periodMs,
    // durationMs, slowWaitUs, csvPath, vcdPath, serveHost, servePort, tokenFile, allowOrigin,
    // readOnly, mqtt. The port starts empty and is filled below, because it is an array rather
    // than a pointer.
    Options o = {command, "", output, period, duration, slow, csv, vcd, "127.0.0.1", 0, nullptr, nullptr, 0, MqttOptions{}};
    // snprintf with "%s" copies the name without reading it as a format. It also cuts the name to
    // fit the array together with its terminating NUL.
    std::snprintf(o.port, sizeof o.port, "%s", port);
    return o;
}

// --serve's: on `host` at `servePort`, the rest as With's defaults but for what is named.
Options Serving(const char* host, int servePort, int period = 100, int duration = 0, int output = 0,
                const char* tokenFile = nullptr, const char* origin = nullptr, int readOnly = 0,
                const char* port = "Com3") {
    // Starts from With's defaults as a serve command, so slowWaitUs, csvPath and vcdPath stay at
    // 10000, null and null. ExpectEachCommandLine compares those members for --serve lines too.
    Options o = With(CommandServe, port, output, period, duration);
    // The host replaces With's 127.0.0.1. For "[::1]:65535" the expected host is ::1, with its
    // brackets dropped.
    std::snprintf(o.serveHost, sizeof o.serveHost, "%s", host);
    o.servePort = servePort;
    o.tokenFile = tokenFile;
    o.allowOrigin = origin;
    o.readOnly = readOnly;
    return o;
}

// Parsed with WindowsText. Port names come out as Com plus 1 to 255 with no leading zero, whatever
// the case typed: com3 becomes Com3 and COM255 becomes Com255. --out reads one or two hex digits,
// so f gives 0x0F. --period takes whole milliseconds from 1 to 60000. --duration takes seconds
// with at most three decimals and keeps them as milliseconds: 2.5 gives 2500, 0.001 gives 1, and
// 1.2345 is refused. Options may come before or after the port, and -h wins over a command given
// beside it.
const std::vector<OptionCase> WindowsCases = {
    {{"Com3"}, 0, With(CommandSetRead, "Com3"), ""},
    {{"com3"}, 0, With(CommandSetRead, "Com3"), ""},
    {{"COM255", "--out", "A5"}, 0, With(CommandSetRead, "Com255", 0xA5), ""},
    {{"--out", "f", "Com1"}, 0, With(CommandSetRead, "Com1", 0x0F), ""},
    {{"Com3", "--watch"}, 0, With(CommandWatch, "Com3"), ""},
    {{"Com3", "--watch", "--out", "81", "--period", "250", "--duration", "2.5"}, 0,
     With(CommandWatch, "Com3", 0x81, 250, 2500), ""},
    {{"Com3", "--watch", "--duration", "0.001"}, 0, With(CommandWatch, "Com3", 0, 100, 1), ""},
    {{"Com3", "--watch", "--csv", "w.csv", "--vcd", "w.vcd"}, 0,
     With(CommandWatch, "Com3", 0, 100, 0, 10000, "w.csv", "w.vcd"), ""},
    {{"--vcd", "w.vcd", "Com3", "--watch"}, 0, With(CommandWatch, "Com3", 0, 100, 0, 10000, nullptr, "w.vcd"), ""},
    {{"Com3", "--self-test"}, 0, With(CommandSelfTest, "Com3"), ""},
    {{"Com3", "--probe", "--slow-us", "5000"}, 0, With(CommandProbe, "Com3", 0, 100, 0, 5000), ""},
    {{"--help"}, 0, With(CommandHelp, ""), ""},
    {{"Com3", "--self-test", "-h"}, 0, With(CommandHelp, ""), ""},
    {{"--version"}, 0, With(CommandVersion, ""), ""},
    {{}, 1, {}, "no port named"},
    {{"--out", "A5"}, 1, {}, "no port named"},
    {{"Com0"}, 1, {}, "not a port name"},
    {{"Com256"}, 1, {}, "not a port name"},
    {{"Com03"}, 1, {}, "not a port name"},
    {{"LPT1"}, 1, {}, "not a port name"},
    {{"Com"}, 1, {}, "not a port name"},
    {{"Com3", "Com4"}, 1, {}, "one port only"},
    {{"Com3", "--out"}, 1, {}, "--out needs a value"},
    {{"Com3", "--out", "100"}, 1, {}, "--out takes a byte"},
    {{"Com3", "--out", "G1"}, 1, {}, "--out takes a byte"},
    {{"Com3", "--watch", "--period", "0"}, 1, {}, "--period takes"},
    {{"Com3", "--watch", "--period", "60001"}, 1, {}, "--period takes"},
    {{"Com3", "--watch", "--duration", "0"}, 1, {}, "--duration takes"},
    {{"Com3", "--watch", "--duration", "1.2345"}, 1, {}, "--duration takes"},
    {{"Com3", "--watch", "--duration", "-1"}, 1, {}, "--duration takes"},
    {{"Com3", "--period", "50"}, 1, {}, "go with --watch"},
    {{"Com3", "--csv", "w.csv"}, 1, {}, "go with --watch"},
    {{"Com3", "--probe", "--vcd", "w.vcd"}, 1, {}, "go with --watch"},
    {{"Com3", "--watch", "--vcd"}, 1, {}, "--vcd needs a file name"},
    {{"Com3", "--watch", "--csv", ""}, 1, {}, "--csv needs a file name"},
    {{"Com3", "--watch", "--csv", "w", "--vcd", "w"}, 1, {}, "need a file each"},
    {{"Com3", "--self-test", "--out", "01"}, 1, {}, "not with a test"},
    {{"Com3", "--probe", "--watch"}, 1, {}, "one of --watch"},
    {{"Com3", "--slow-us", "10"}, 1, {}, "goes with --probe"},
    {{"Com3", "--serve", "8080"}, 0, Serving("127.0.0.1", 8080), ""},
    {{"Com3", "--serve", "0"}, 0, Serving("127.0.0.1", 0), ""},
    {{"Com3", "--serve", "0.0.0.0:80", "--period", "20", "--duration", "5", "--out", "81"}, 0,
     Serving("0.0.0.0", 80, 20, 5000, 0x81), ""},
    {{"Com3", "--serve", "[::1]:65535"}, 0, Serving("::1", 65535), ""},
    {{"Com3", "--serve", "192.168.1.5:8080", "--token-file", "t.txt", "--allow-origin", "http://hub:8123",
      "--read-only"}, 0, Serving("192.168.1.5", 8080, 100, 0, 0, "t.txt", "http://hub:8123", 1), ""},
    {{"Com3", "--serve"}, 1, {}, "--serve needs a value"},
    {{"Com3", "--serve", "65536"}, 1, {}, "--serve takes"},
    {{"Com3", "--serve", "localhost:8080"}, 1, {}, "--serve takes an IP address, not a name (localhost:8080): 127.0.0.1"},
    {{"Com3", "--serve", "hub.local:8080"}, 1, {}, "not a name"},
    {{"Com3", "--serve", "256.0.0.1:8080"}, 1, {}, "--serve takes"},
    {{"Com3", "--serve", "1.2.3:8080"}, 1, {}, "--serve takes"},
    {{"Com3", "--serve", "::1:8080"}, 1, {}, "--serve takes"},
    {{"Com3", "--serve", "[fe80::1%eth0]:8080"}, 1, {}, "--serve takes"},
    {{"Com3", "--serve", "8080", "--watch"}, 1, {}, "one of --watch"},
    {{"Com3", "--serve", "8080", "--allow-origin", "*"}, 1, {}, "--allow-origin takes"},
    {{"Com3", "--serve", "8080", "--allow-origin", "http://hub/path"}, 1, {}, "--allow-origin takes"},
    {{"Com3", "--read-only"}, 1, {}, "--read-only goes with --serve or --mqtt"},
    {{"Com3", "--watch", "--token-file", "t.txt"}, 1, {}, "go with --serve"},
    {{"Com3", "--verbose"}, 1, {}, "unknown option --verbose"},
    {{"Com3", "--version"}, 1, {}, "unknown option --version"},
    // The other commands: -V as --version; --list stands alone.
    {{"-V"}, 0, With(CommandVersion, ""), ""},
    {{"Com3", "-V"}, 1, {}, "unknown option -V"},
    {{"--list"}, 0, With(CommandList, ""), ""},
    {{"--list", "Com3"}, 1, {}, "--list takes no port and no other option"},
    {{"Com3", "--watch", "--list"}, 1, {}, "--list takes no port"},
    // A value after '=' as well as in the next argument.
    {{"Com3", "--out=A5"}, 0, With(CommandSetRead, "Com3", 0xA5), ""},
    {{"Com3", "--watch", "--period=250", "--duration=2.5", "--csv=w.csv"}, 0,
     With(CommandWatch, "Com3", 0, 250, 2500, 10000, "w.csv"), ""},
    {{"--probe", "--slow-us=5000", "Com3"}, 0, With(CommandProbe, "Com3", 0, 100, 0, 5000), ""},
    {{"Com3", "--serve=0.0.0.0:80", "--token-file=t.txt", "--allow-origin=http://hub:8123"}, 0,
     Serving("0.0.0.0", 80, 100, 0, 0, "t.txt", "http://hub:8123"), ""},
    {{"Com3", "--out=", "A5"}, 1, {}, "--out takes a byte in hex (00..FF), not "},
    {{"Com3", "--csv=", "--watch"}, 1, {}, "--csv needs a file name"},
    {{"Com3", "--out=1FF"}, 1, {}, "--out takes a byte in hex (00..FF), not 1FF"},
    {{"Com3", "--watch=1"}, 1, {}, "--watch takes no value"},
    {{"Com3", "--serve", "80", "--read-only=yes"}, 1, {}, "--read-only takes no value"},
    {{"Com3", "--colour=red"}, 1, {}, "unknown option --colour=red"},
    // A simulated board is named so on every platform (SimCases runs these on POSIX too).
    {{"sim:loopback", "--self-test"}, 0, With(CommandSelfTest, "sim:loopback"), ""},
    {{"--serve", "8080", "sim:A5,no-dcd"}, 0,
     Serving("127.0.0.1", 8080, 100, 0, 0, nullptr, nullptr, 0, "sim:A5,no-dcd"), ""},
    {{"sim:loopback,stuck0=4G"}, 1, {}, "sim:loopback or sim:HH, then options after commas (stuck0=HH,"},
    {{"sim:loopback,stuck0=4G"}, 1, {}, "), not stuck0=4G"},
    {{"sim:A5", "sim:loopback"}, 1, {}, "one port only: sim:loopback"},
};

// A device path as it is, ':' and all (udev's by-path names hold several);
// nothing else is a port on POSIX systems. What follows the port is the same
// on both platforms (the table above).
const std::string LongPath = "/dev/" + std::string(PortNameSize - 6, 'x');
// LongPath is "/dev/" plus PortNameSize - 6 characters, PortNameSize - 1 in all, which exactly
// fills the port array with its NUL. One more character, as here, no longer fits, and the line
// must be refused rather than cut.
const std::string TooLongPath = LongPath + "x";
// Parsed with PosixText. A path under /dev/ is kept as typed, by-id and by-path names included.
// The Windows form Com3 and a bare ttyUSB0 are refused, and the refusals give /dev/ttyUSB0 as the
// example form.
const std::vector<OptionCase> PosixCases = {
    {{"/dev/ttyUSB0", "--out", "A5"}, 0, With(CommandSetRead, "/dev/ttyUSB0", 0xA5), ""},
    {{"--self-test", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}, 0,
     With(CommandSelfTest, "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), ""},
    {{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "--watch"}, 0,
     With(CommandWatch, "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), ""},
    {{LongPath.c_str()}, 0, With(CommandSetRead, LongPath.c_str()), ""},
    {{TooLongPath.c_str()}, 1, {}, "not a port name (a device such as /dev/ttyUSB0)"},
    {{"Com3"}, 1, {}, "Com3 is not a port name (a device such as /dev/ttyUSB0)"},
    {{"ttyUSB0"}, 1, {}, "not a port name"},
    {{}, 1, {}, "no port named (a device such as /dev/ttyUSB0)"},
    {{"/dev/ttyS0", "/dev/ttyS1"}, 1, {}, "one port only: /dev/ttyS1"},
};

// Those that name a simulated board, which every platform takes alike.
std::vector<OptionCase> SimCases() {
    // Picks rows out of WindowsCases instead of keeping a second table, so a sim: row added there
    // also runs under PosixText.
    std::vector<OptionCase> cases;
    for (const OptionCase& c : WindowsCases) {
        for (const char* a : c.args) {
            // A prefix test that minds case: any argument beginning with sim: selects the row.
            if (std::strncmp(a, "sim:", 4) == 0) {
                cases.push_back(c);
                // One hit is enough. Without the break, the row naming both sim:A5 and
                // sim:loopback would be pushed twice, and the count of 5 checked in
                // EachCommandLine would be off.
                break;
            }
        }
    }
    return cases;
}

// ParseOptions on ARGS after the program's name; *line gets ARGS as one
// text, for the messages.
int ParseArgs(const std::vector<const char*>& args, const PlatformText& platform, Options* o, char* error,
              int size, std::string* line) {
    // ParseOptions takes argc and argv in main's shape, so a program name comes first and the
    // row's arguments follow it.
    std::vector<const char*> argv = {"serio8ctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    line->clear();
    // Each argument is followed by a space, so the text ends in one, and the messages put "-> " or
    // ": " straight after it. An empty argument shows as an extra space.
    for (const char* a : args) *line += std::string(a) + " ";
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), platform, o, error, size);
}

// For each row it asserts the result. On a refusal it looks for the expected part of the message
// and moves on. On success it compares every member of Options the table sets, except for commands
// that take no port.
void ExpectEachCommandLine(const PlatformText& platform, const std::vector<OptionCase>& cases) {
    for (const OptionCase& c : cases) {
        std::string line;
        Options o;
        // ReasonSize is the room ParseOptions is told it has for its message. The message is read
        // only when the result is nonzero.
        char error[ReasonSize];
        const int result = ParseArgs(c.args, platform, &o, error, sizeof error, &line);
        // An ASSERT inside this helper returns from the helper, so the first row with the wrong
        // result ends the check of its whole table. The message shows the arguments and whatever
        // error text was written.
        ASSERT_EQ(result, c.result) << line << "-> " << error;
        if (result != 0) {
            EXPECT_NE(std::strstr(error, c.errorPart), nullptr) << line << "-> " << error;
            continue;
        }
        EXPECT_EQ(o.command, c.expected.command) << line;
        // Help, version and list carry no port or settings to check, so only the command is
        // compared for them.
        if (o.command == CommandHelp || o.command == CommandVersion || o.command == CommandList) continue;
        EXPECT_STREQ(o.port, c.expected.port) << line;
        EXPECT_EQ(o.output, c.expected.output) << line;
        EXPECT_EQ(o.periodMs, c.expected.periodMs) << line;
        EXPECT_EQ(o.durationMs, c.expected.durationMs) << line;
        EXPECT_EQ(o.slowWaitUs, c.expected.slowWaitUs) << line;
        EXPECT_STREQ(o.csvPath, c.expected.csvPath) << line;
        EXPECT_STREQ(o.vcdPath, c.expected.vcdPath) << line;
        EXPECT_STREQ(o.serveHost, c.expected.serveHost) << line;
        EXPECT_EQ(o.servePort, c.expected.servePort) << line;
        // A null file name on either side is shown as "-". An absent token file then compares
        // equal to an absent expectation, and a mismatch prints a readable value.
        EXPECT_STREQ(o.tokenFile != nullptr ? o.tokenFile : "-", c.expected.tokenFile != nullptr ? c.expected.tokenFile : "-")
            << line;
        EXPECT_STREQ(o.allowOrigin != nullptr ? o.allowOrigin : "-",
                     c.expected.allowOrigin != nullptr ? c.expected.allowOrigin : "-")
            << line;
        EXPECT_EQ(o.readOnly, c.expected.readOnly) << line;
    }
}

// Each table runs under its own platform's text, and the sim: rows run again under PosixText to
// show those names are read alike there. The size check makes sure the filter found the five sim:
// rows; had it found none, the last call would check nothing.
TEST(CtlOptions, EachCommandLine) {
    ExpectEachCommandLine(WindowsText, WindowsCases);
    ExpectEachCommandLine(PosixText, PosixCases);
    ASSERT_EQ(SimCases().size(), 5u);
    ExpectEachCommandLine(PosixText, SimCases());
}

// UsageText fills a UsageSize buffer and returns the length it wrote. The string is built from
// that length rather than from a NUL.
std::string Usage(const PlatformText& platform) {
    char text[UsageSize];
    const int length = UsageText(platform, text, sizeof text);
    // A length of UsageSize - 1 means the buffer was full, which is taken as the text having been
    // cut. The usage may therefore be at most UsageSize - 2 characters long.
    EXPECT_LT(length, UsageSize - 1) << "the usage text was cut";
    return std::string(text, static_cast<size_t>(length));
}

// The words that only one platform's usage text has: how its ports are
// named, what stops a run, where the table of ports is.
const struct {
    // The platform whose UsageText is checked.
    const PlatformText& platform;
    // Words this platform's usage must contain.
    std::vector<const char*> own;
    // Words from the other platform that must not appear, so that one platform's port names and
    // advice stay out of the other's text.
    std::vector<const char*> others;
} UsageWords[] = {
    {WindowsText, {"Com1 to Com255", "Ctrl+C ends any command", "README.txt, \"Which serial ports work\""},
     {"/dev/", "SIGTERM"}},
    {PosixText, {"/dev/ttyUSB0", "/dev/serial/by-id/", "SIGTERM", "SIGHUP", "dialout", "ports.md", "linux.md"},
     {"Com1", "README.txt"}},
};

// Every platform's usage must name each option, the exit codes 0 to 6 with their meaning, the docs
// it points to, the sim: forms and every verdict key the self-test and the probe can print. The
// forms and verdicts are read from the code, so a new form or verdict fails here until the usage
// mentions it.
TEST(CtlOptions, UsageNamesEveryOptionAndExitCode) {
    for (const auto& p : UsageWords) {
        const std::string usage = Usage(p.platform);
        for (const char* word : {"--out", "--watch", "--period", "--duration", "--self-test", "--probe", "--slow-us",
                                 "--help", "--version", "--csv FILE", "--vcd FILE", "0 done", "1 bad usage",
                                 "2 the port", "3 the self-test", "4 ended by Ctrl+C", "Which ports and adapters work",
                                 "00 without --out", "--serve [ADDR:]PORT", "--token-file", "--allow-origin",
                                 "--read-only", "5 --serve", "docs/panel.md", "--list", "-V", "--out=A5",
                                 "--mqtt URL", "--mqtt-id", "--mqtt-prefix", "--mqtt-password-file",
                                 "SERIO8_MQTT_PASSWORD", "--mqtt-ca", "--mqtt-cert", "--mqtt-key", "--ha-prefix",
                                 "--no-ha", "6 --mqtt", "docs/mqtt.md"}) {
            EXPECT_NE(usage.find(word), std::string::npos) << word << "\nin\n" << usage;
        }
        for (const char* word : p.own) EXPECT_NE(usage.find(word), std::string::npos) << word << "\nin\n" << usage;
        for (const char* word : p.others) EXPECT_EQ(usage.find(word), std::string::npos) << word << "\nin\n" << usage;
        for (const char* word : {"sim:loopback", "sim:HH"}) {
            EXPECT_NE(usage.find(word), std::string::npos) << word << "\nin\n" << usage;
        }
        // SimOptionForm counts from 0 and ends with nullptr. Each form it gives must appear word
        // for word.
        for (int n = 0; SimOptionForm(n) != nullptr; ++n) {
            EXPECT_NE(usage.find(SimOptionForm(n)), std::string::npos) << SimOptionForm(n) << "\nin\n" << usage;
        }
        // Walks every value from VerdictAllRight to VerdictUnclear. This needs those constants to
        // be consecutive, with these two at the ends; the probe's loop below needs the same of
        // ProbeAllRight and ProbeRequestsRefused.
        for (int verdict = VerdictAllRight; verdict <= VerdictUnclear; ++verdict) {
            EXPECT_NE(usage.find(SelfTestVerdictKey(verdict)), std::string::npos) << SelfTestVerdictKey(verdict);
        }
        for (int verdict = ProbeAllRight; verdict <= ProbeRequestsRefused; ++verdict) {
            EXPECT_NE(usage.find(ProbeVerdictKey(verdict)), std::string::npos) << ProbeVerdictKey(verdict);
        }
    }
}

// A terminal of 80 columns shows it unbroken, and the manual page made from
// it keeps its paragraphs.
TEST(CtlOptions, UsageLinesFitEightyColumns) {
    // Each line getline returns is checked, so the limit applies between newlines and the newline
    // itself is not counted.
    for (const auto& p : UsageWords) {
        std::istringstream lines(Usage(p.platform));
        std::string line;
        while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
    }
}

// ---- The self-test -----------------------------------------------------------

uint8_t Swap(uint8_t v, int a, int b) {
    // x and y are the values of bits a and b in v.
    const int x = (v >> a) & 1, y = (v >> b) & 1;
    // Clears both bits, then writes bit a's value at b and bit b's value at a. For v = 0x04, a =
    // 2, b = 3 this gives 0x08.
    return static_cast<uint8_t>((v & ~((1 << a) | (1 << b))) | (x << b) | (y << a));
}

// Models two data lines tied together, so both read the same level: the OR of the two when 1 wins,
// the AND when 0 wins.
uint8_t Short(uint8_t v, int a, int b, bool highWins) {
    const int x = (v >> a) & 1, y = (v >> b) & 1;
    // For v = 0x10, a = 4, b = 5: with 0 winning both bits become 0, giving 0x00; with 1 winning
    // both become 1, giving 0x30.
    const int both = highWins ? (x | y) : (x & y);
    return static_cast<uint8_t>((v & ~((1 << a) | (1 << b))) | (both << a) | (both << b));
}

// One row of the self-test table. It holds a loopback board modelled as a function of the byte
// sent, the side readings JudgeSelfTest also takes, and the result JudgeSelfTest must give.
struct SelfTestCase {
    const char* name;
    std::function<uint8_t(uint8_t)> board;  // what a loopback board gives back for a byte sent
    // Goes to SelfTestReadings.before, and it can change the verdict. With every reading at 00 and
    // the held-load DCD at 0, before 00 gives all-zero ("no board"), while before C3 gives
    // outputs-never-follow.
    uint8_t before;
    // Nonzero when the break on TXD was refused. Every such row expects outputs-never-follow, even
    // when the readings match a byte held before.
    int txdRefused;
    // The DCD level after the held load. When every reading and before are 00, it separates
    // all-zero (0) from inputs-never-change (1).
    int heldLoadDcd;
    int verdict;
    // Compared index by index, so the findings must be listed in the order JudgeSelfTest reports
    // them. In these rows a stuck bit comes before a swap, and a lower bit before a higher one.
    std::vector<BitFault> faults;
    // 1 for bits read one place up, -1 for one place down, 0 otherwise.
    int shift;
};

const std::vector<SelfTestCase>& SelfTestCases() {
    // Built on the first call and kept from then on. In "one place up, one reading right", sending
    // 0x55 with every bit shifted up and D0 at 1 would read 0xAB. The board gives 0xEB instead,
    // which differs only in D6 and there matches the 1 sent on D6. One such reading still leaves
    // the verdict shifted.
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
    // "D1 takes D2" copies D2 onto D1 and leaves D2 alone. "A bit right in every pattern" shifts
    // every bit except D4. Neither fits a single stuck, swapped, shorted or shifted model, so both
    // rows expect unclear with no findings.
    return cases;
}

// Builds each row's readings by passing every self-test pattern through the row's board, then
// checks the verdict, exit code, shift and each finding. Verdicts are compared by their keys, so a
// mismatch prints names rather than numbers. Only all-right may give ExitOk.
TEST(CtlSelfTest, EachFaultHasItsVerdict) {
    for (const SelfTestCase& c : SelfTestCases()) {
        SelfTestReadings r = {};
        // read[k] is what the board gives back for SelfTestPatterns[k].
        for (int k = 0; k < SelfTestPatternCount; ++k) r.read[k] = c.board(SelfTestPatterns[k]);
        r.before = c.before;
        r.txdRefused = c.txdRefused;
        r.heldLoadDcd = c.heldLoadDcd;
        const SelfTestResult result = JudgeSelfTest(r);
        EXPECT_EQ(SelfTestVerdictKey(result.verdict), std::string(SelfTestVerdictKey(c.verdict))) << c.name;
        EXPECT_EQ(result.exitCode, c.verdict == VerdictAllRight ? ExitOk : ExitFault) << c.name;
        EXPECT_EQ(result.shift, c.shift) << c.name;
        // Asserted before the loop, because the loop indexes the row's findings by the result's
        // count.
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
    // Eight bits at two levels give 16 stuck cases, and the pairs below give 28 swaps. Each must
    // come out as exactly one finding of the right kind on the right bits.
    for (int bit = 0; bit < 8; ++bit) {
        for (int level = 0; level < 2; ++level) {
            SelfTestReadings r = {};
            for (int k = 0; k < SelfTestPatternCount; ++k) {
                const uint8_t sent = SelfTestPatterns[k];
                // Level 1 forces the bit on and level 0 clears it. With bit 3 at 0, a pattern of
                // 0xFF reads 0xF7.
                r.read[k] = static_cast<uint8_t>(level ? (sent | (1 << bit)) : (sent & ~(1 << bit)));
            }
            const SelfTestResult result = JudgeSelfTest(r);
            ASSERT_EQ(result.verdict, VerdictBitFaults) << "D" << bit << " stuck at " << level;
            ASSERT_EQ(result.faultCount, 1);
            EXPECT_EQ(result.faults[0].kind, level ? StuckAt1 : StuckAt0);
            EXPECT_EQ(result.faults[0].bit, bit);
        }
        // other starts above bit, so each pair is tried once, and its lower bit is expected as the
        // finding's bit.
        for (int other = bit + 1; other < 8; ++other) {
            SelfTestReadings r = {};
            for (int k = 0; k < SelfTestPatternCount; ++k) r.read[k] = Swap(SelfTestPatterns[k], bit, other);
            const SelfTestResult result = JudgeSelfTest(r);
            // Neighbouring pairs are only marked in the failure message.
            const bool neighbours = other == bit + 1;
            ASSERT_EQ(result.verdict, VerdictBitFaults) << "D" << bit << " and D" << other << " swapped";
            ASSERT_EQ(result.faultCount, 1);
            EXPECT_EQ(result.faults[0].kind, Swapped);
            EXPECT_EQ(result.faults[0].bit, bit);
            EXPECT_EQ(result.faults[0].other, other) << neighbours;
        }
    }
}

// A SelfTestResult to describe, and the parts that must be found in its text.
struct TextCase {
    SelfTestResult result;
    std::vector<const char*> lines;
};

TEST(CtlSelfTest, TheTextNamesVerdictFindingsCauseAndCheck) {
    // SelfTestResult in member order: verdict, finding count, findings, shift, two counts that the
    // shifted text prints as "139 of 140 readings", and the exit code.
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
        // DescribeSelfTest returns the length it wrote, which must equal the string's length.
        const int length = DescribeSelfTest(c.result, WindowsText.portsDoc, text, sizeof text);
        const std::string s(text);
        EXPECT_EQ(length, static_cast<int>(s.size()));
        for (const char* part : c.lines) EXPECT_NE(s.find(part), std::string::npos) << part << "\nin\n" << s;
        // Each description needs meaning, cause and check lines. Each must follow a newline, so
        // none of them is the first line.
        for (const char* start : {"\nmeaning: ", "\ncause: ", "\ncheck: "}) {
            EXPECT_NE(s.find(start), std::string::npos) << start << "\nin\n" << s;
        }
    }
    // A short buffer is cut, not overrun.
    char small[16];
    // Filled with x so that any byte written past the size given shows up.
    std::memset(small, 'x', sizeof small);
    // Told it has 12 of the 16 bytes, it writes 11 characters and a NUL, returns 11, and leaves
    // small[12] as x.
    const int length = DescribeSelfTest({VerdictAllZero, 0, {}, 0, 0, 0, ExitFault}, "", small, 12);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(std::string(small), "verdict: al");
    EXPECT_EQ(small[12], 'x');
}

// Where a verdict's advice sends its user for the table of ports is the
// platform's own place: the read-me's section on Windows, a file on Linux.
TEST(CtlSelfTest, TheAdviceNamesThePlatformsTableOfPorts) {
    // For each platform, joins the text of every self-test and probe verdict written with that
    // platform's portsDoc, then checks where the advice sends its reader.
    for (const PlatformText* platform : {&WindowsText, &PosixText}) {
        const PlatformText* other = platform == &WindowsText ? &PosixText : &WindowsText;
        std::string all;
        for (int verdict = VerdictAllRight; verdict <= VerdictUnclear; ++verdict) {
            char text[4096];
            DescribeSelfTest({verdict, 0, {}, 0, 0, 0, ExitFault}, platform->portsDoc, text, sizeof text);
            all += text;
        }
        for (int verdict = ProbeAllRight; verdict <= ProbeRequestsRefused; ++verdict) {
            char text[2048];
            DescribeProbe({verdict, ExitFault}, platform->portsDoc, text, sizeof text);
            all += text;
        }
        size_t named = 0;
        // Counts each place portsDoc appears, searching again from one past the last match.
        for (size_t at = all.find(platform->portsDoc); at != std::string::npos; at = all.find(platform->portsDoc, at + 1)) {
            ++named;
        }
        EXPECT_EQ(named, 5u) << all;  // outputs-never-follow, inputs-never-change, shifted, stale, refused
        // The other platform's place must not appear even once.
        EXPECT_EQ(all.find(other->portsDoc), std::string::npos) << all;
        EXPECT_EQ(all.find('@'), std::string::npos) << all;
    }
}

// ---- The probe ---------------------------------------------------------------

struct ProbeCase {
    // The readings taken with the fast wait and with the slow wait, the same number of each.
    std::vector<uint8_t> fast;
    std::vector<uint8_t> slow;
    // Nonzero when the port refused a request. It gives requests-refused even when the readings
    // are steady.
    int refused;
    int verdict;
    int exitCode;
};

// Steady A5 in both sets is all-right. Steady 00 or FF decides nothing, yet still ends with
// ExitOk. One differing reading in either set gives stale-status, and refused requests give
// requests-refused.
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
        // ProbeReadings in member order: count, the fast readings, the slow readings, refused.
        const ProbeResult result = JudgeProbe({count, c.fast.data(), c.slow.data(), c.refused});
        EXPECT_EQ(ProbeVerdictKey(result.verdict), std::string(ProbeVerdictKey(c.verdict)));
        EXPECT_EQ(result.exitCode, c.exitCode);
        char text[2048];
        DescribeProbe(result, WindowsText.portsDoc, text, sizeof text);
        const std::string s(text);
        // Found at position 0, so the verdict line comes first; advice follows on a later line.
        EXPECT_EQ(s.find(std::string("verdict: ") + ProbeVerdictKey(c.verdict) + "\n"), 0u) << s;
        EXPECT_NE(s.find("\nadvice: "), std::string::npos) << s;
    }
}

TEST(CtlProbe, MedianAndMax) {
    struct Case {
        std::vector<long> values;
        long median;
        long max;
    };
    // No values give 0 and 0. For an even count the median is the lower of the two middle values:
    // 4,1,3,2 sorts to 1,2,3,4 and gives 2, and 9,9,1,9 sorts to 1,9,9,9 and gives 9.
    const Case cases[] = {{{}, 0, 0}, {{7}, 7, 7}, {{5, 1, 3}, 3, 5}, {{4, 1, 3, 2}, 2, 4}, {{9, 9, 1, 9}, 9, 9}};
    for (Case c : cases) {
        // An empty vector's data() may be null; SpreadOf is then called with a count of 0.
        const Spread s = SpreadOf(c.values.data(), static_cast<int>(c.values.size()));
        EXPECT_EQ(s.median, c.median);
        EXPECT_EQ(s.max, c.max);
    }
}

// ---- The watch's logs --------------------------------------------------------

std::string FileText(const std::string& path) {
    // Reads the whole file. A file that cannot be opened gives "".
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A fresh directory for one test's log files. It is removed again together with the two files the
// tests write there.
struct LogFiles {
    std::string dir;
    LogFiles() {
        // mkdtemp replaces the six X's in place and creates the directory, and dir copies the name
        // before the array goes out of scope.
        char name[] = "/tmp/serio8-watchlog-XXXXXX";
        dir = mkdtemp(name);
    }
    // Removes w.csv and w.vcd first, because the directory can only be removed once it is empty. A
    // file that was never made simply fails to be removed.
    ~LogFiles() {
        std::remove((dir + "/w.csv").c_str());
        std::remove((dir + "/w.vcd").c_str());
        std::remove(dir.c_str());
    }
};

// Opens both logs, writes four exchanges and closes at 1350000 us. It then checks the CSV text
// exactly, and the VCD's header and body.
TEST(CtlWatchLogs, EachExchangeInTheCsvAndEachChangeInTheVcd) {
    LogFiles files;
    const std::string csv = files.dir + "/w.csv", vcd = files.dir + "/w.vcd";
    WatchLogs logs;
    char error[256] = "";
    ASSERT_EQ(OpenWatchLogs(&logs, csv.c_str(), vcd.c_str(), "Com3", error, sizeof error), 0) << error;
    const struct {
        long long us;
        int outputs, inputs;
    } exchanges[] = {{271, 0x81, 0xA5}, {100270, 0x81, 0xA5}, {1200269, 0x81, 0x5A}, {1300270, 0x80, 0x5A}};
    for (const auto& x : exchanges) LogExchange(&logs, x.us, x.outputs, x.inputs);
    // The time given to close becomes the VCD's last time stamp.
    ASSERT_EQ(CloseWatchLogs(&logs, 1350000, error, sizeof error), 0) << error;

    EXPECT_EQ(FileText(csv),
              "seconds,outputs,inputs\n0.000271,81,A5\n0.100270,81,A5\n1.200269,81,5A\n1.300270,80,5A\n");
    const std::string text = FileText(vcd);
    // Splits the VCD at the end of its definitions: the header before, the value changes after.
    const size_t body = text.find("$enddefinitions $end\n");
    ASSERT_NE(body, std::string::npos) << text;
    const std::string head = text.substr(0, body);
    EXPECT_NE(head.find("$timescale 1 us $end"), std::string::npos) << head;
    EXPECT_NE(head.find("Com3"), std::string::npos) << head;
    // Sixteen wires with one-character names from '!' on. Wires 0 to 7 are out_D0 to out_D7 ('!'
    // to '('), and 8 to 15 are in_D0 to in_D7 (')' to '0'). So the first exchange, with outputs 81
    // and inputs A5, sets '!' and '(' to 1, and of the inputs sets ')', '+', '.' and '0'.
    for (int wire = 0; wire < 16; ++wire) {
        const std::string var = std::string("$var wire 1 ") + static_cast<char>('!' + wire) + " " +
                                (wire < 8 ? "out" : "in") + "_D" + std::to_string(wire % 8) + " $end\n";
        EXPECT_NE(head.find(var), std::string::npos) << var;
    }
    // The first exchange gives every wire its value; later ones only the
    // bits that changed (A5 to 5A: every input; 81 to 80: out_D0); an
    // exchange that changed nothing adds no time stamp; the end closes it.
    EXPECT_EQ(text.substr(body + std::strlen("$enddefinitions $end\n")),
              "#271\n$dumpvars\n1!\n0\"\n0#\n0$\n0%\n0&\n0'\n1(\n1)\n0*\n1+\n0,\n0-\n1.\n0/\n10\n$end\n"
              "#1200269\n0)\n1*\n0+\n1,\n1-\n0.\n1/\n00\n"
              "#1300270\n0!\n"
              "#1350000\n");
}

// The CSV path can be written but the VCD's directory does not exist. The open must fail, name the
// VCD path, and leave both handles null, the CSV's included.
TEST(CtlWatchLogs, AFileThatCannotBeWrittenIsRefusedAndNothingIsLeftOpen) {
    LogFiles files;
    const std::string csv = files.dir + "/w.csv", missing = files.dir + "/no/such/dir/w.vcd";
    WatchLogs logs;
    char error[256] = "";
    EXPECT_EQ(OpenWatchLogs(&logs, csv.c_str(), missing.c_str(), "Com3", error, sizeof error), 1);
    EXPECT_NE(std::string(error).find(missing + " cannot be written: "), std::string::npos) << error;
    EXPECT_EQ(logs.csv, nullptr);
    EXPECT_EQ(logs.vcd, nullptr);
    // The same WatchLogs, after the refusal, opens with no paths at all and then closes without an
    // error.
    EXPECT_EQ(OpenWatchLogs(&logs, nullptr, nullptr, "Com3", error, sizeof error), 0) << "no logs asked for";
    EXPECT_EQ(CloseWatchLogs(&logs, 0, error, sizeof error), 0);
}

// ---- Stopping ----------------------------------------------------------------

TEST(CtlStop, AWaitTakesItsWholeTimeUnlessAStopIsAsked) {
    fakeclock::Start(0, 10000000, 1);  // virtual time, 0.1 us a reading
    int64_t start = fakeclock::Now();
    // WaitUnlessStopped returns 0 after waiting the whole time, given in microseconds. It returns
    // 1 when a stop has been asked.
    EXPECT_EQ(WaitUnlessStopped(2500), 0);
    // Now counts tenths of a microsecond here, so a wait of 2500 us must move it by at least
    // 25000.
    EXPECT_GE(fakeclock::Now() - start, 25000) << "2.5 ms in slices, none cut short";
    EXPECT_EQ(StopAsked(), 0);
    // After AskStop, StopAsked reads 1 and keeps reading 1 after the next wait, which returns at
    // once.
    AskStop();
    start = fakeclock::Now();
    EXPECT_EQ(WaitUnlessStopped(100000), 1);
    EXPECT_EQ(fakeclock::Now(), start) << "no time waited once a stop is asked";
    EXPECT_EQ(StopAsked(), 1);
}

// ---- Why a port did not open, and other refusals -------------------------------

// Each code a failed open leaves, on the platform that leaves it.
TEST(CtlWhy, EachCodeHasItsCause) {
    // The code family, the number, the cause expected, and a label for the messages.
    const struct {
        int codes;
        long code;
        int cause;
        const char* what;
    } cases[] = {
        {CodesErrno, ENOENT, CauseMissing, "ENOENT"},
        {CodesErrno, ENOTDIR, CauseMissing, "ENOTDIR: a path through a file"},
        {CodesErrno, EACCES, CauseDenied, "EACCES"},
        {CodesErrno, EPERM, CauseDenied, "EPERM"},
        {CodesErrno, EBUSY, CauseHeld, "EBUSY: another's TIOCEXCL"},
        {CodesErrno, EWOULDBLOCK, CauseHeld, "EWOULDBLOCK: another's flock"},
        {CodesErrno, ENOTTY, CauseNotSerial, "ENOTTY: a file, /dev/null"},
        {CodesErrno, EISDIR, CauseNotSerial, "EISDIR"},
        {CodesErrno, EIO, CauseGone, "EIO: an adapter pulled, a ttyS without a UART"},
        {CodesErrno, ENODEV, CauseGone, "ENODEV"},
        {CodesErrno, ENXIO, CauseGone, "ENXIO"},
        {CodesErrno, EMFILE, CauseOther, "EMFILE"},
        {CodesErrno, 0, CauseOther, "no code at all"},
        {CodesWindows, 2, CauseMissing, "ERROR_FILE_NOT_FOUND"},
        {CodesWindows, 3, CauseMissing, "ERROR_PATH_NOT_FOUND"},
        {CodesWindows, 5, CauseHeld, "ERROR_ACCESS_DENIED: a port another program has open"},
        {CodesWindows, 32, CauseHeld, "ERROR_SHARING_VIOLATION"},
        {CodesWindows, 31, CauseGone, "ERROR_GEN_FAILURE"},
        {CodesWindows, 1167, CauseGone, "ERROR_DEVICE_NOT_CONNECTED"},
        {CodesWindows, 13, CauseOther, "ERROR_INVALID_DATA, EACCES's number"},
        {CodesWindows, 87, CauseOther, "ERROR_INVALID_PARAMETER"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenCauseOf(c.codes, c.code), c.cause) << c.what << " (" << c.code << ")";
    }
    // openCodes picks the family, and the same number can mean different causes. EACCES under
    // CodesErrno is CauseDenied, while 5 under CodesWindows is CauseHeld and 13 under CodesWindows
    // is CauseOther.
    EXPECT_EQ(OpenCauseOf(PosixText.openCodes, ENOENT), CauseMissing) << "POSIX's text reads errno";
    EXPECT_EQ(OpenCauseOf(WindowsText.openCodes, 5), CauseHeld) << "Windows' reads the last-error code";
}

// Each cause says what went wrong and what to do, with what the platform
// found out and without.
TEST(CtlWhy, EachCauseSaysWhatWentWrongAndWhatToDo) {
    // When the platform's detail is not empty, it is worked into the sentence. When it is empty,
    // the wording changes, as the paired rows show.
    const struct {
        int cause;
        const char* detail;
        const char* expected;
    } cases[] = {
        {CauseMissing, "/dev/serial/by-id/usb-X-if00-port0, /dev/ttyS0",
         "/dev/ttyUSB9 cannot be opened: there is no such device; the serial ports here: "
         "/dev/serial/by-id/usb-X-if00-port0, /dev/ttyS0"},
        {CauseMissing, "",
         "/dev/ttyUSB9 cannot be opened: there is no such device, and this machine shows no serial port: plug the "
         "adapter in, then see serio8ctl --list"},
        {CauseDenied, "dialout",
         "/dev/ttyUSB9 cannot be opened: this user may not use it, the group dialout may: sudo usermod -aG dialout "
         "$USER, then log in again"},
        {CauseDenied, "",
         "/dev/ttyUSB9 cannot be opened: this user may not use it: ask for access to it (ls -l shows its owner and "
         "group)"},
        {CauseHeld, "PID 4242 minicom",
         "/dev/ttyUSB9 cannot be opened: another program holds it (PID 4242 minicom): end that program, then try "
         "again"},
        {CauseHeld, "", "/dev/ttyUSB9 cannot be opened: another program holds it: end that program, then try again"},
        {CauseNotSerial, "a directory",
         "/dev/ttyUSB9 cannot be opened: it is no serial port (a directory): name one, serio8ctl --list shows them"},
        {CauseGone, "",
         "/dev/ttyUSB9 cannot be opened: the device does not answer (adapter pulled, or no hardware behind the "
         "name): plug the adapter in again, then see serio8ctl --list"},
        {CauseOther, "Too many open files",
         "/dev/ttyUSB9 cannot be opened: Too many open files; serio8ctl --list shows the serial ports here"},
        {CauseOther, "",
         "/dev/ttyUSB9 cannot be opened: the system refused it; serio8ctl --list shows the serial ports here"},
    };
    for (const auto& c : cases) {
        char text[WhySize];
        // Returns the length written, which here is the whole message.
        const int length = DescribeOpenFailure(c.cause, "/dev/ttyUSB9", c.detail, text, sizeof text);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    }
    char shortText[16];
    // With 16 bytes it writes 15 characters and a NUL and returns 15. That is the length written,
    // not the length the whole message would need.
    EXPECT_EQ(DescribeOpenFailure(CauseHeld, "/dev/ttyUSB9", "", shortText, sizeof shortText), 15);
    EXPECT_STREQ(shortText, "/dev/ttyUSB9 ca") << "cut at the room there is";
}

// errno values and Windows socket codes go through one function. 10013, 10048 and 10049 are read
// the way EACCES, EADDRINUSE and EADDRNOTAVAIL are read, except that 10013 gets its own wording. 0
// and any other code give the general refusal.
TEST(CtlWhy, EachBindRefusalSaysWhy) {
    const struct {
        int code;
        const char* part;
        const char* what;
    } cases[] = {
        {EACCES, "ports below 1024 need root or the capability CAP_NET_BIND_SERVICE", "EACCES"},
        {10013, "Windows keeps the port", "WSAEACCES"},
        {EADDRINUSE, "another program listens on the port", "EADDRINUSE"},
        {10048, "another program listens on the port", "WSAEADDRINUSE"},
        {EADDRNOTAVAIL, "none of this machine's", "EADDRNOTAVAIL"},
        {10049, "none of this machine's", "WSAEADDRNOTAVAIL"},
        {0, "the system refused the address", "no code"},
        {ENOMEM, "the system refused the address", "ENOMEM"},
    };
    for (const auto& c : cases) {
        const std::string got = BindFailureText(c.code);
        EXPECT_NE(got.find(c.part), std::string::npos) << c.what << ": got " << got << ", expected " << c.part;
    }
}

// Only the start is compared: the path, strerror's text for the code, and "; give a file". The
// text may go on after that.
TEST(CtlWhy, ATokenFileThatCannotBeReadSaysWhy) {
    char text[512];
    TokenFileFailure("/etc/serio8/token", ENOENT, text, sizeof text);
    const std::string expected =
        "--token-file /etc/serio8/token cannot be read: " + std::string(std::strerror(ENOENT)) + "; give a file";
    EXPECT_EQ(std::string(text).substr(0, expected.size()), expected) << text;
}

// ---- The simulated boards ----------------------------------------------------

// A sim: name and what it sets of the virtual board's settings (the rest at
// their defaults), or the refusal.
struct SimCase {
    // The name given to SimParse.
    const char* text;
    // 1 when SimParse takes the name and 0 when it refuses it, the other way round from
    // ParseOptions.
    int result;
    std::function<void(BoardSettings&)> set;  // the settings wanted, from the defaults
    const char* errorPart;                    // when refused: the part named
};

// Hex inputs take one or two digits in either case, with no sign and no 0x. swap and in-swap take
// a single digit from 0 to 6. Options follow commas, and empty parts are refused. Of two settings
// of one kind, the later one stays.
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
    // Walks BoardSettingKey until nullptr and joins key=value for each key. Two settings then
    // compare as one string over every key, with no need for an operator== on BoardSettings.
    std::string text;
    for (int i = 0; BoardSettingKey(i) != nullptr; ++i) {
        char value[32];
        // The text of one setting, in 32 bytes.
        BoardSettingText(s, BoardSettingKey(i), value, sizeof value);
        text += std::string(BoardSettingKey(i)) + "=" + value + " ";
    }
    return text;
}

// Parses each name into settings whose inputs start at 0x3C, with an error text of "untouched". A
// taken name must clear the error and give exactly the settings wanted. A refused one must leave
// inputs at 0x3C and give one line that names the refused part and every form SimOptionForm lists.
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
        // A taken name writes an empty error.
        EXPECT_STREQ(error, "") << c.text;
        BoardSettings expected;
        // The expected settings are the defaults with the row's changes applied.
        c.set(expected);
        EXPECT_EQ(SettingsText(got), SettingsText(expected)) << c.text;
    }
    // SimIsName answers 1 for any text starting with sim: in lower case, even one SimParse would
    // refuse. Other spellings, paths that hold sim: further in, and sim without a colon are not
    // names.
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
    // Each exchange reads the board's answer to the one before: a loopback sending 5A first reads
    // 00, then, sending 00, reads 5A. stuck1=01 adds D0 to both readings, and in-swap=0 turns 5A
    // into 59, with D0 and D1 exchanged. no-dcd, no-break and pulled read 00, and pulled also
    // refuses ShiftLineChanges line changes in each exchange.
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
        // SimOpen returns a handle above 0 for a name it takes and 0 otherwise.
        const int32_t port = SimOpen(c.name);
        ASSERT_GT(port, 0) << c.name;
        // The exchange code that drives a port runs on SimLines here, with the handle as its port.
        const ShiftLink link = {&SimLines, port};
        // Both start at -1, so an exchange that writes no reading shows up.
        int32_t first = -1, second = -1;
        EXPECT_EQ(ShiftExchangeWith(link, 0x5A, &ShiftProgramWaits, NoWait, &first), c.refused) << c.name;
        EXPECT_EQ(ShiftExchangeWith(link, 0x00, &ShiftProgramWaits, NoWait, &second), c.refused) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(second, c.second) << c.name;
        EXPECT_EQ(ShiftHeldLoadDcd(link, &ShiftProgramWaits, NoWait), c.heldLoad) << c.name;
        // Closing gives 1 once. After that the handle refuses line changes, and a second close
        // gives 0.
        EXPECT_EQ(SimClose(port), 1) << c.name;
        EXPECT_EQ(SimLines.setDtr(port, 0), 0) << c.name << ": a closed board refuses";
        EXPECT_EQ(SimClose(port), 0) << c.name << ": closed once";
    }
    // Four at once, each its own; a fifth refused, and a name that is none.
    int32_t ports[4];
    // Four boards may be open at once; the fifth open is refused with 0.
    for (int32_t& port : ports) {
        port = SimOpen("sim:loopback");
        EXPECT_GT(port, 0);
    }
    EXPECT_EQ(SimOpen("sim:loopback"), 0) << "a fifth";
    int32_t input = 0;
    // Board 1 is sent C3. Board 2's exchange then reads 00, its own outputs rather than board 1's,
    // and board 1's next exchange reads its C3 back.
    EXPECT_EQ(ShiftExchangeWith({&SimLines, ports[1]}, 0xC3, &ShiftProgramWaits, NoWait, &input), 0);
    EXPECT_EQ(ShiftExchangeWith({&SimLines, ports[2]}, 0x00, &ShiftProgramWaits, NoWait, &input), 0);
    EXPECT_EQ(input, 0x00) << "the other board's outputs";
    EXPECT_EQ(ShiftExchangeWith({&SimLines, ports[1]}, 0x00, &ShiftProgramWaits, NoWait, &input), 0);
    EXPECT_EQ(input, 0xC3) << "its own";
    for (int32_t port : ports) EXPECT_EQ(SimClose(port), 1);
    // SimOpen also refuses a name with an unknown option and a name that is not sim:.
    EXPECT_EQ(SimOpen("sim:loopback,bogus"), 0);
    EXPECT_EQ(SimOpen("Com3"), 0);
    // Handles 0, -1 and 5 name no open board, and DCD reads 0 on each.
    for (int32_t handle : {0, -1, 5}) EXPECT_EQ(SimLines.getDcd(handle), 0) << handle;
}

}  // namespace

// ---- --mqtt: the command line and the face's formats ------------------------

namespace {

// One --mqtt command line and what it must set in Options.mqtt. Refused rows use host for a part
// of the message.
struct MqttLineCase {
    std::vector<const char*> args;  // after the program's name
    int result;
    // CommandMqtt when --mqtt stands alone, CommandServe when --serve comes with it.
    int command;
    const char* host;  // or, when result is 1, a part of the reason
    int port;
    int tls;
    // The name before @ in the URL, or "" when there is none.
    const char* user;
    // The client id. Without --mqtt-id it is made from the port's name, such as ttyUSB0 or
    // sim_loopback.
    const char* id;
    const char* prefix;
    const char* haPrefix;
    // 1 unless --no-ha is given.
    int ha;
    int readOnly;
};

// Defaults are port 1883 (8883 with TLS), prefix serio8, haPrefix homeassistant, with ha on. A URL
// may hold a user but no password, path or query, and its port runs from 1 to 65535. --mqtt-prefix
// may not start or end with /, --ha-prefix may not hold #, and --mqtt-id may not hold + or /.
// --mqtt-ca needs mqtts, and --mqtt-cert and --mqtt-key come together.
const std::vector<MqttLineCase> MqttLines = {
    {{"/dev/ttyUSB0", "--mqtt", "mqtt://broker"}, 0, CommandMqtt, "broker", 1883, 0, "", "ttyUSB0", "serio8",
     "homeassistant", 1, 0},
    {{"sim:loopback", "--mqtt", "mqtts://me@10.0.0.2"}, 0, CommandMqtt, "10.0.0.2", 8883, 1, "me", "sim_loopback",
     "serio8", "homeassistant", 1, 0},
    {{"sim:A5", "--mqtt=mqtt://[::1]:1884", "--mqtt-id", "bench_2", "--mqtt-prefix", "lab/io", "--ha-prefix", "ha",
      "--read-only"},
     0, CommandMqtt, "::1", 1884, 0, "", "bench_2", "lab/io", "ha", 1, 1},
    {{"/dev/serial/by-id/usb-FTDI_x+y#z-port0", "--mqtt", "mqtt://h:65535", "--no-ha"}, 0, CommandMqtt, "h", 65535, 0,
     "", "usb-FTDI_x_y_z-port0", "serio8", "homeassistant", 0, 0},
    {{"sim:loopback", "--serve", "8080", "--mqtt", "mqtt://h"}, 0, CommandServe, "h", 1883, 0, "", "sim_loopback",
     "serio8", "homeassistant", 1, 0},
    {{"sim:loopback", "--mqtt", "http://h"}, 1, 0, "--mqtt takes mqtt://[USER@]HOST[:PORT]", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h:0"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h:65536"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h/x"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h:1883?x"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://@h"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://u:p@h"}, 1, 0, "no password in the URL", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://[::1"}, 1, 0, "--mqtt takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-id", ""}, 1, 0, "--mqtt-id needs a value", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-id", "a+b"}, 1, 0, "--mqtt-id takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-id", "a/b"}, 1, 0, "--mqtt-id takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-prefix", "/a"}, 1, 0, "--mqtt-prefix takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-prefix", "a/"}, 1, 0, "--mqtt-prefix takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--ha-prefix", "a/#"}, 1, 0, "--ha-prefix takes", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--mqtt-ca", "ca"}, 1, 0, "go with an mqtts:// URL", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtts://h", "--mqtt-key", "k"}, 1, 0, "--mqtt-cert and --mqtt-key go together", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt", "mqtt://h", "--probe"}, 1, 0, "--mqtt goes alone or with --serve", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt-id", "x"}, 1, 0, "go with --mqtt", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--no-ha=1", "--mqtt", "mqtt://h"}, 1, 0, "--no-ha takes no value", 0, 0, "", "", "", "", 0, 0},
    {{"sim:loopback", "--mqtt-nonsense", "x", "--mqtt", "mqtt://h"}, 1, 0, "unknown option --mqtt-nonsense", 0, 0, "", "", "", "", 0, 0},
};

}  // namespace

// Parsed as on POSIX. On a refusal c.host holds a part of the message; otherwise every member of
// o.mqtt is compared.
TEST(CtlMqtt, EachCommandLine) {
    for (const MqttLineCase& c : MqttLines) {
        std::string line;
        Options o;
        char error[ReasonSize];
        const int result = ParseArgs(c.args, PosixText, &o, error, sizeof error, &line);
        ASSERT_EQ(result, c.result) << line << ": " << error;
        if (result != 0) {
            EXPECT_NE(std::string(error).find(c.host), std::string::npos) << line << ": got " << error;
            continue;
        }
        EXPECT_EQ(o.command, c.command) << line;
        EXPECT_STREQ(o.mqtt.host, c.host) << line;
        EXPECT_EQ(o.mqtt.port, c.port) << line;
        EXPECT_EQ(o.mqtt.tls, c.tls) << line;
        EXPECT_STREQ(o.mqtt.user, c.user) << line;
        EXPECT_STREQ(o.mqtt.id, c.id) << line;
        EXPECT_STREQ(o.mqtt.prefix, c.prefix) << line;
        EXPECT_STREQ(o.mqtt.haPrefix, c.haPrefix) << line;
        EXPECT_EQ(o.mqtt.ha, c.ha) << line;
        EXPECT_EQ(o.mqtt.readOnly, c.readOnly) << line;
    }
}

// MqttIdOf keeps the part after the last / or backslash and turns ':', ',', '=', '#', '+' and
// space into _. An empty last part, as in /dev/, gives board. Every id made this way must pass
// MqttIdUsable.
TEST(CtlMqtt, TheIdFromThePortsName) {
    const struct {
        const char* port;
        const char* id;
    } cases[] = {
        {"/dev/ttyUSB0", "ttyUSB0"}, {"Com3", "Com3"}, {"sim:loopback,stuck0=04", "sim_loopback_stuck0_04"},
        {"/dev/", "board"}, {"\\\\.\\COM12", "COM12"}, {"a#b+c d", "a_b_c_d"},
    };
    for (const auto& c : cases) {
        char id[MqttLevelSize];
        MqttIdOf(c.port, id, sizeof id);
        EXPECT_STREQ(id, c.id) << c.port;
        EXPECT_EQ(MqttIdUsable(id), 1) << c.port;
    }
    char id[MqttLevelSize];
    // A 200-character name is cut to 64 characters.
    MqttIdOf(std::string(200, 'x').c_str(), id, sizeof id);
    EXPECT_EQ(std::strlen(id), 64u);
}

// With prefix serio8 and id b, the command topics are serio8/b/outputs/set and
// serio8/b/output/N/set.
TEST(CtlMqtt, EachCommandPayload) {
    MqttOptions o = {};
    std::snprintf(o.prefix, sizeof o.prefix, "serio8");
    std::snprintf(o.id, sizeof o.id, "b");
    // A topic and payload, with the command kind, value, bit and reason expected. why is "" when a
    // command is taken.
    const struct {
        const char* topic;
        std::string payload;
        int kind;
        int value;
        int bit;
        const char* why;
    } cases[] = {
        {"serio8/b/outputs/set", "A5", MqttSetOutputs, 0xA5, -1, ""},
        {"serio8/b/outputs/set", "0f", MqttSetOutputs, 0x0F, -1, ""},
        {"serio8/b/output/0/set", "ON", MqttSetBit, 1, 0, ""},
        {"serio8/b/output/7/set", "OFF", MqttSetBit, 0, 7, ""},
        {"serio8/b/outputs/set", "5", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", "", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", "A5A", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", "G0", MqttNoCommand, 0, -1, "not two hex digits"},
        {"serio8/b/outputs/set", std::string("A\0", 2), MqttNoCommand, 0, -1, "a NUL in the payload"},
        {"serio8/b/outputs/set", "AAAAAAAAA", MqttNoCommand, 0, -1, "payload too long"},
        {"serio8/b/output/8/set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/b/output/10/set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/b/output//set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/c/output/1/set", "ON", MqttNoCommand, 0, -1, "not a command topic"},
        {"serio8/b/output/1/set", "on", MqttNoCommand, 0, -1, "not ON or OFF"},
        {"serio8/b/output/1/set", "1", MqttNoCommand, 0, -1, "not ON or OFF"},
        {"serio8/b/output/1/set", "ONN", MqttNoCommand, 0, -1, "not ON or OFF"},
    };
    // outputs/set takes exactly two hex digits in either case. output/N/set takes a single digit
    // from 0 to 7 and exactly ON or OFF, and a topic for another id is no command. A payload
    // holding a NUL and one of nine characters each get a reason of their own.
    for (const auto& c : cases) {
        const char* why = "";
        // The payload goes as a pointer and a length, so the NUL inside "A\0" is seen instead of
        // ending the text.
        const MqttCommand got =
            ParseMqttCommand(o, c.topic, c.payload.data(), static_cast<int>(c.payload.size()), &why);
        EXPECT_EQ(got.kind, c.kind) << c.topic << " " << c.payload;
        EXPECT_EQ(got.value, c.value) << c.topic << " " << c.payload;
        EXPECT_EQ(got.bit, c.bit) << c.topic << " " << c.payload;
        EXPECT_STREQ(why, c.why) << c.topic << " " << c.payload;
    }
    // An empty message, as libmosquitto hands it over: no payload at all.
    const char* why = "";
    // A null payload of length 0 is read as empty and refused with the same reason as "".
    EXPECT_EQ(ParseMqttCommand(o, "serio8/b/outputs/set", nullptr, 0, &why).kind, MqttNoCommand);
    EXPECT_STREQ(why, "not two hex digits");
}
