// serio8ctl's command line: each line of arguments as the options it gives
// or the one line that refuses it, and the usage text.
#include "options.h"
#include "parseargs.h"
#include "sim.h"
#include "verdict.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- The command line ------------------------------------------------------

struct OptionCase {
    std::vector<const char*> args;  // after the program's name
    // 0 when the line is taken, 1 when it is refused; only the matching field of `expected` or
    // `errorPart` is read.
    int result;
    Options expected;               // when result is 0
    const char* errorPart;          // when result is 1
};

// The defaults but for what is named.
Options With(int command, const char* port, int output = 0, int period = 100, int duration = 0, int slow = 10000,
             const char* csv = nullptr, const char* vcd = nullptr) {
    Options o = {command, "", output, period, duration, slow, csv, vcd, "127.0.0.1", 0, nullptr, nullptr, 0, MqttOptions{}};
    // The port is copied into the fixed `port` array; `snprintf` cuts anything longer than the
    // array.
    std::snprintf(o.port, sizeof o.port, "%s", port);
    return o;
}

// --serve's: on `host` at `servePort`, the rest as With's defaults but for what is named.
Options Serving(const char* host, int servePort, int period = 100, int duration = 0, int output = 0,
                const char* tokenFile = nullptr, const char* origin = nullptr, int readOnly = 0,
                const char* port = "Com3") {
    // Built on `With`, so the slow wait, CSV and VCD stay at their defaults; only the serve fields
    // and the port are replaced afterwards.
    Options o = With(CommandServe, port, output, period, duration);
    std::snprintf(o.serveHost, sizeof o.serveHost, "%s", host);
    o.servePort = servePort;
    o.tokenFile = tokenFile;
    o.allowOrigin = origin;
    o.readOnly = readOnly;
    return o;
}

// Windows port names are matched without regard to case and written back as ComN, so COM255
// becomes Com255. Com0, Com256, Com03 with its leading zero, and LPT1 are refused. `--out` takes
// one or two hex digits, so f gives 0x0F. `--duration` is in seconds with up to three decimals and
// becomes milliseconds, so 2.5 gives 2500 and 0.001 gives 1. `--period` refuses 0 and 60001. `-h`
// wins over a command given earlier. `--version` with a port counts as unknown.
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
// `LongPath` is "/dev/" (5 characters) plus `PortNameSize` - 6 more, so it is `PortNameSize` - 1
// characters and fills the port array with its NUL. This one is one character over, so it must be
// refused rather than cut.
const std::string TooLongPath = LongPath + "x";
// On POSIX a port is a path taken exactly as written, case and colons included. A bare ttyUSB0 or
// a Windows name such as Com3 is refused, and each refusal names /dev/ttyUSB0 as the example.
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
    // These rows are picked from the Windows table, so a sim: case is written once and checked on
    // both platforms.
    std::vector<OptionCase> cases;
    for (const OptionCase& c : WindowsCases) {
        for (const char* a : c.args) {
            // The match is case-sensitive and only on the first four characters, the same test the
            // `sim:` rows rely on.
            if (std::strncmp(a, "sim:", 4) == 0) {
                cases.push_back(c);
                // Stops at the first sim: argument, so a row naming two boards, such as sim:A5
                // sim:loopback, is added once and not twice.
                break;
            }
        }
    }
    return cases;
}

// Parses each row with the given platform text and compares either the refusal fragment or every
// field the command uses. The MQTT settings are not compared here.
void ExpectEachCommandLine(const PlatformText& platform, const std::vector<OptionCase>& cases) {
    for (const OptionCase& c : cases) {
        std::string line;
        Options o;
        char error[ReasonSize];
        const int result = ParseArgs(c.args, platform, &o, error, sizeof error, &line);
        // `ASSERT` ends the test at the first wrong result, since the fields below only mean
        // something for a line parsed as expected.
        ASSERT_EQ(result, c.result) << line << "-> " << error;
        if (result != 0) {
            // The fragment may sit anywhere in the reason. For example, "not a port name" matches
            // "Com0 is not a port name ...".
            EXPECT_NE(std::strstr(error, c.errorPart), nullptr) << line << "-> " << error;
            continue;
        }
        EXPECT_EQ(o.command, c.expected.command) << line;
        // Help, version and list carry nothing else worth comparing, so their rows leave
        // `expected` at the defaults, with an empty port.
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
        // A missing token file or origin is shown as "-" on each side, so a null pointer compares
        // and prints as a plain string.
        EXPECT_STREQ(o.tokenFile != nullptr ? o.tokenFile : "-", c.expected.tokenFile != nullptr ? c.expected.tokenFile : "-")
            << line;
        EXPECT_STREQ(o.allowOrigin != nullptr ? o.allowOrigin : "-",
                     c.expected.allowOrigin != nullptr ? c.expected.allowOrigin : "-")
            << line;
        EXPECT_EQ(o.readOnly, c.expected.readOnly) << line;
    }
}

TEST(CtlOptions, EachCommandLine) {
    ExpectEachCommandLine(WindowsText, WindowsCases);
    ExpectEachCommandLine(PosixText, PosixCases);
    // Guards the filter: if the sim: rows of the Windows table changed, the POSIX pass below could
    // run fewer cases and still succeed. Five rows hold a sim: name.
    ASSERT_EQ(SimCases().size(), 5u);
    ExpectEachCommandLine(PosixText, SimCases());
}

// `UsageText` writes into a buffer of `UsageSize` and returns the length it wrote. A length
// reaching `UsageSize` - 1 means the text filled the buffer and was likely cut, which the check
// reports. The string is then built from that length.
std::string Usage(const PlatformText& platform) {
    char text[UsageSize];
    const int length = UsageText(platform, text, sizeof text);
    EXPECT_LT(length, UsageSize - 1) << "the usage text was cut";
    return std::string(text, static_cast<size_t>(length));
}

// The words that only one platform's usage text has: how its ports are
// named, what stops a run, where the table of ports is.
const struct {
    // For each platform, the words its usage text must contain and those belonging only to the
    // other platform, which must not appear. For example, the Windows text has no /dev/ and no
    // SIGTERM.
    const PlatformText& platform;
    std::vector<const char*> own;
    std::vector<const char*> others;
} UsageWords[] = {
    {WindowsText, {"Com1 to Com255", "Ctrl+C ends any command", "README.txt, \"Which serial ports work\""},
     {"/dev/", "SIGTERM"}},
    {PosixText, {"/dev/ttyUSB0", "/dev/serial/by-id/", "SIGTERM", "SIGHUP", "dialout", "ports.md", "linux.md"},
     {"Com1", "README.txt"}},
};

// Both platforms' texts must name every option, each exit code from 0 to 6, the help documents,
// each sim option form, and every self-test and probe verdict key.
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
        // `SimOptionForm` gives the forms in turn and returns `nullptr` after the last, so a form
        // added to the simulator must also appear in the usage text.
        for (int n = 0; SimOptionForm(n) != nullptr; ++n) {
            EXPECT_NE(usage.find(SimOptionForm(n)), std::string::npos) << SimOptionForm(n) << "\nin\n" << usage;
        }
        // Steps through the verdict values from `VerdictAllRight` to `VerdictUnclear`, which
        // assumes every value between them is a verdict with a key.
        for (int verdict = VerdictAllRight; verdict <= VerdictUnclear; ++verdict) {
            EXPECT_NE(usage.find(SelfTestVerdictKey(verdict)), std::string::npos) << SelfTestVerdictKey(verdict);
        }
        // The same for the probe's verdicts, from `ProbeAllRight` to `ProbeRequestsRefused`.
        for (int verdict = ProbeAllRight; verdict <= ProbeRequestsRefused; ++verdict) {
            EXPECT_NE(usage.find(ProbeVerdictKey(verdict)), std::string::npos) << ProbeVerdictKey(verdict);
        }
    }
}

// A terminal of 80 columns shows it unbroken, and the manual page made from
// it keeps its paragraphs.
TEST(CtlOptions, UsageLinesFitEightyColumns) {
    // `getline` strips each newline, so 80 here means 80 visible columns per line.
    for (const auto& p : UsageWords) {
        std::istringstream lines(Usage(p.platform));
        std::string line;
        while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << line;
    }
}

}  // namespace
