// serio8ctl's command line, read into Options with a reason for every refusal.
#include "options.h"

#include "access.h"
#include "append.h"
#include "sim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The gap between exchanges for --watch, --serve and --mqtt when --period is not given; --period
// may set 1 to 60000.
const int DefaultPeriodMs = 100;     // the window's poll period
// The slow exchange's wait after each line change when --probe comes without --slow-us.
const int DefaultSlowWaitUs = 10000; // far beyond any driver's status refresh
// Reachable from this machine only: any other address needs a token (serve.h).
const char DefaultServeHost[] = "127.0.0.1";

// Seconds with up to three decimals, more than 0, at most a day; in ms.
long Milliseconds(const char* text) {
    const char* dot = std::strchr(text, '.');
    char whole[16] = "";
    // The whole seconds are copied into `whole`, which starts all NULs so the copy stays
    // terminated; none (".5") or more than 15 digits is refused.
    const size_t wholeLength = dot != nullptr ? static_cast<size_t>(dot - text) : std::strlen(text);
    if (wholeLength == 0 || wholeLength >= sizeof whole) return -1;
    std::memcpy(whole, text, wholeLength);
    // DecimalNumber refuses signs and leading zeros, so "01.5" is refused while "0.5" passes.
    const long seconds = DecimalNumber(whole, 0, 86400);
    if (seconds < 0) return -1;
    long fraction = 0;
    if (dot != nullptr) {
        const size_t digits = std::strlen(dot + 1);
        // One to three decimals: "1." and "0.0005" are refused.
        if (digits < 1 || digits > 3) return -1;
        // Missing decimals count as zeros, so "2.5" gives fraction 500 and 2500 ms.
        for (size_t i = 0; i < 3; ++i) {
            const char c = i < digits ? dot[1 + i] : '0';
            if (c < '0' || c > '9') return -1;
            fraction = fraction * 10 + (c - '0');
        }
    }
    const long ms = seconds * 1000 + fraction;
    // Zero ("0" or "0.000") is refused, as is anything over a day: "86400.001" gives 86400001 ms.
    return ms > 0 && ms <= 86400000L ? ms : -1;
}

// --serve's refusals: the form, and a host name, which is never looked up
// (a name may stand for any address, and for several).
const char ServeForm[] = "--serve takes [ADDR:]PORT (e.g. 8080, 0.0.0.0:8080), not %s";
const char ServeName[] =
    "--serve takes an IP address, not a name (%s): 127.0.0.1 for this machine alone, 0.0.0.0 for every network";

// A host name as a user would type one: letters, digits, '-' and '.', a
// letter among them.
bool HostName(const char* text, size_t length) {
    bool letter = false;
    for (size_t i = 0; i < length; ++i) {
        // OR-ing 0x20 folds letters to lower case; digits are tested on the original byte.
        const char c = static_cast<char>(text[i] | 0x20);
        letter = letter || (c >= 'a' && c <= 'z');
        if (!(c >= 'a' && c <= 'z') && !(text[i] >= '0' && text[i] <= '9') && c != '-' && c != '.') return false;
    }
    // At least one letter is needed, so all-digit text such as "1234" is not called a name.
    return letter;
}

// --serve's "[ADDR:]PORT" into the host to bind (brackets dropped) and the
// port. Returns null, or the refusal's format (one %s: the text).
const char* ServeAddress(const char* text, Options* o) {
    // The last ':' ends the address, so "[::1]:8080" splits into "[::1]" and 8080; with no ':' the
    // whole text is the port and serveHost keeps its default.
    const char* colon = std::strrchr(text, ':');
    const char* portText = colon != nullptr ? colon + 1 : text;
    // Port 0 is allowed here: it asks for any free port.
    const long port = DecimalNumber(portText, 0, 65535);
    if (port < 0) return ServeForm;
    o->servePort = static_cast<int>(port);
    if (colon == nullptr) return nullptr;
    const size_t length = static_cast<size_t>(colon - text);
    const bool v6 = IsBracketedIpv6(text, length);
    // The address must pass IsBracketedIpv6 or IsIpv4Literal; anything else is refused with
    // ServeName when it looks like a host name, so "localhost:8080" gets the message about names,
    // and with ServeForm otherwise.
    if (!v6 && !IsIpv4Literal(text, length)) return HostName(text, length) ? ServeName : ServeForm;
    const size_t skip = v6 ? 1 : 0;
    const size_t kept = length - 2 * skip;
    // The host without brackets must fit serveHost with its NUL.
    if (kept >= sizeof o->serveHost) return ServeForm;
    std::memcpy(o->serveHost, text + skip, kept);
    o->serveHost[kept] = '\0';
    return nullptr;
}

// "http://host[:port]" or "https://...", as a browser sends it in Origin.
bool OriginText(const char* text) {
    // rest is what follows the scheme, or null for any other scheme.
    const char* rest = std::strncmp(text, "http://", 7) == 0 ? text + 7 : std::strncmp(text, "https://", 8) == 0 ? text + 8 : nullptr;
    if (rest == nullptr || *rest == '\0' || std::strlen(text) > 200) return false;
    for (const char* p = rest; *p != '\0'; ++p) {
        if (*p == '/' || *p <= ' ' || *p > '~') return false;
    }
    return true;
}

// Unlike the Refuse of the MQTT formats, returns 1, ParseOptions' result for a refusal.
int Refuse(char* error, int size, const char* format, const char* what) {
    std::snprintf(error, static_cast<size_t>(size), format, what);
    return 1;
}

// Room for an option's name before its '=': the longest, --mqtt-password-file, and more.
const size_t OptionNameSize = 32;

// The options that stand for themselves and take no value.
const char* const Switches[] = {"--watch", "--self-test", "--probe", "--read-only", "--list", "--no-ha"};

// The options of --mqtt that name a file: where each goes.
struct MqttFileOption {
    const char* name;
    // A pointer to the MqttOptions member that receives the file's name, so one loop in
    // ParseOptions serves all four options.
    const char* MqttOptions::*file;
};

const MqttFileOption MqttFiles[] = {
    {"--mqtt-password-file", &MqttOptions::passwordFile},
    {"--mqtt-ca", &MqttOptions::caFile},
    {"--mqtt-cert", &MqttOptions::certFile},
    {"--mqtt-key", &MqttOptions::keyFile},
};

// The options of --mqtt that name a topic's part: where each goes, and
// whether it is one level (an id) or a prefix of levels.
struct MqttNameOption {
    const char* name;
    // A pointer to a char array member of exactly MqttPrefixSize, a type prefix and haPrefix share
    // and id, of MqttLevelSize, does not; --mqtt-id is therefore handled on its own.
    char (MqttOptions::*text)[MqttPrefixSize];
    // The refusal's format: one %s, the value given.
    const char* form;
};

const MqttNameOption MqttNames[] = {
    {"--mqtt-prefix", &MqttOptions::prefix, "--mqtt-prefix takes levels of A-Z a-z 0-9 _ - . split by '/', not %s"},
    {"--ha-prefix", &MqttOptions::haPrefix, "--ha-prefix takes levels of A-Z a-z 0-9 _ - . split by '/', not %s"},
};

const char MqttDefaultPrefix[] = "serio8";
const char MqttDefaultHaPrefix[] = "homeassistant";

// Used only to refuse a value given with '=' to an option that takes none.
bool IsSwitch(const char* arg) {
    for (const char* name : Switches) {
        if (std::strcmp(arg, name) == 0) return true;
    }
    return false;
}

}  // namespace

// Two hex digits, or one.
int HexByte(const char* text) {
    const size_t length = std::strlen(text);
    // One or two digits only: "" and "123" give -1.
    if (length < 1 || length > 2) return -1;
    int value = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const char lower = static_cast<char>(c | 0x20);
        // Either case: "a5" and "A5" both give 165, "5" gives 5; any other character gives -1.
        const int digit = c >= '0' && c <= '9' ? c - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

long DecimalNumber(const char* text, long low, long high) {
    // Null, empty, and a leading zero other than "0" itself are refused: "08080" gives -1.
    if (text == nullptr || *text == '\0' || (text[0] == '0' && text[1] != '\0')) return -1;
    long value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return -1;
        value = value * 10 + (*p - '0');
        // Stopping as soon as the value passes `high` keeps it from overflowing on a long run of
        // digits for the ranges used here; "65536" with high 65535 fails at its last digit.
        if (value > high) return -1;
    }
    // -1 stands for every refusal, so `low` must not be negative for a result to be told apart.
    return value < low ? -1 : value;
}

// Returns 0 with o->command set, or 1 with a one-line reason in `error`; help, version and list
// return early, everything else is read in one pass over argv and then checked as a whole, since
// whether an option fits depends on the command chosen anywhere on the line.
int ParseOptions(int argc, const char* const* argv, const PlatformText& platform, Options* o, char* error,
                 int size) {
    *o = Options{CommandSetRead, "", 0, DefaultPeriodMs, 0, DefaultSlowWaitUs, nullptr, nullptr, "", 0, nullptr, nullptr, 0, MqttOptions{}};
    std::strcpy(o->serveHost, DefaultServeHost);
    // Home Assistant discovery is on unless --no-ha turns it off.
    o->mqtt.ha = 1;
    std::strcpy(o->mqtt.prefix, MqttDefaultPrefix);
    std::strcpy(o->mqtt.haPrefix, MqttDefaultHaPrefix);
    // A successful parse leaves `error` empty.
    if (size > 0) error[0] = '\0';
    // Help is looked for anywhere before anything is checked, so "serio8ctl --bad --help" still
    // gives the usage.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "/?") == 0) {
            o->command = CommandHelp;
            return 0;
        }
    }
    // --version and --list are taken only as the single argument; --list among others is refused
    // in the loop.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        o->command = CommandVersion;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        o->command = CommandList;
        return 0;
    }
    // These remember which options were seen, so that the checks after the loop can refuse those
    // that do not fit the final command.
    bool outGiven = false, periodGiven = false, durationGiven = false, slowGiven = false, serveOnly = false;
    bool mqttOnly = false, readOnlyGiven = false;
    // Counts --watch, --serve, --self-test and --probe; more than one is refused after the loop.
    int modes = 0;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // "--opt=VALUE" as "--opt VALUE": the value then takes no argument of its own.
        char name[OptionNameSize];
        // Only "--" options are split at '=', and only when the name fits `name` with its NUL (31
        // characters); a longer one keeps its whole text, '=' included, and is then refused.
        const char* equals = std::strncmp(arg, "--", 2) == 0 ? std::strchr(arg, '=') : nullptr;
        if (equals != nullptr && static_cast<size_t>(equals - arg) < sizeof name) {
            std::memcpy(name, arg, static_cast<size_t>(equals - arg));
            name[equals - arg] = '\0';
            arg = name;
        } else {
            equals = nullptr;
        }
        // Without '=', the value is the next argument, null at the end; a branch that uses it adds
        // `taken` to i so that argument is not read again as an option.
        const char* value = equals != nullptr ? equals + 1 : i + 1 < argc ? argv[i + 1] : nullptr;
        const int taken = equals != nullptr ? 0 : 1;  // arguments the value takes
        // "--watch=1" is refused rather than read as --watch.
        if (equals != nullptr && IsSwitch(arg)) return Refuse(error, size, "%s takes no value", arg);
        if (std::strcmp(arg, "--list") == 0) {
            return Refuse(error, size, "%s", "--list takes no port and no other option: serio8ctl --list");
        }
        if (std::strcmp(arg, "--watch") == 0 || std::strcmp(arg, "--self-test") == 0 ||
            std::strcmp(arg, "--probe") == 0) {
            ++modes;
            // The third character tells the three apart: 'w', 's' or 'p'.
            o->command = arg[2] == 'w' ? CommandWatch : arg[2] == 's' ? CommandSelfTest : CommandProbe;
        } else if (std::strcmp(arg, "--csv") == 0 || std::strcmp(arg, "--vcd") == 0) {
            // An empty file name is refused; the third character then picks --csv ('c') or --vcd.
            if (value == nullptr || value[0] == '\0') return Refuse(error, size, "%s needs a file name", arg);
            i += taken;
            (arg[2] == 'c' ? o->csvPath : o->vcdPath) = value;
        } else if (std::strcmp(arg, "--read-only") == 0) {
            o->readOnly = 1;
            // One --read-only serves both --serve and --mqtt.
            o->mqtt.readOnly = 1;
            readOnlyGiven = true;
        } else if (std::strcmp(arg, "--no-ha") == 0) {
            o->mqtt.ha = 0;
            // --no-ha counts as an MQTT option, so it needs --mqtt.
            mqttOnly = true;
        } else if (std::strncmp(arg, "--mqtt", 6) == 0 || std::strcmp(arg, "--ha-prefix") == 0) {
            // Every option here needs a non-empty value, even an unknown one.
            if (value == nullptr || value[0] == '\0') return Refuse(error, size, "%s needs a value", arg);
            i += taken;
            bool known = false;
            for (const MqttFileOption& f : MqttFiles) {
                // Writes through the member pointer; given twice, the last value wins.
                if (std::strcmp(arg, f.name) == 0) o->mqtt.*f.file = value;
                known = known || std::strcmp(arg, f.name) == 0;
            }
            for (const MqttNameOption& n : MqttNames) {
                if (std::strcmp(arg, n.name) != 0) continue;
                if (!MqttPrefixUsable(value)) return Refuse(error, size, n.form, value);
                // The value was checked to be under MqttPrefixSize characters, so the copy is
                // whole.
                std::snprintf(o->mqtt.*n.text, MqttPrefixSize, "%s", value);
                known = true;
            }
            if (std::strcmp(arg, "--mqtt-id") == 0) {
                if (!MqttIdUsable(value)) return Refuse(error, size, "--mqtt-id takes 1 to 64 of A-Z a-z 0-9 _ -, not %s", value);
                std::snprintf(o->mqtt.id, sizeof o->mqtt.id, "%s", value);
                known = true;
            }
            // Every option of this branch but --mqtt itself sets mqttOnly, checked after the loop.
            if (std::strcmp(arg, "--mqtt") == 0) {
                // ParseMqttUrl has already written its reason into `error`.
                if (!ParseMqttUrl(value, &o->mqtt, error, size)) return 1;
                known = true;
            } else {
                mqttOnly = true;
            }
            if (!known) return Refuse(error, size, "unknown option %s", arg);
        } else if (std::strcmp(arg, "--serve") == 0 || std::strcmp(arg, "--token-file") == 0 ||
                   std::strcmp(arg, "--allow-origin") == 0) {
            if (value == nullptr) return Refuse(error, size, "%s needs a value", arg);
            i += taken;
            // The third character tells them apart: 's' --serve, 't' --token-file, otherwise
            // --allow-origin.
            if (arg[2] == 's') {
                ++modes;
                o->command = CommandServe;
                // ServeAddress gives a format with one %s, filled with the value.
                if (const char* refusal = ServeAddress(value, o)) return Refuse(error, size, refusal, value);
            } else if (arg[2] == 't') {
                o->tokenFile = value;
                serveOnly = true;
            } else {
                if (!OriginText(value)) {
                    return Refuse(error, size, "--allow-origin takes http://HOST[:PORT] or https://..., not %s", value);
                }
                o->allowOrigin = value;
                serveOnly = true;
            }
        } else if (std::strcmp(arg, "--out") == 0 || std::strcmp(arg, "--period") == 0 ||
                   std::strcmp(arg, "--duration") == 0 || std::strcmp(arg, "--slow-us") == 0) {
            if (value == nullptr) return Refuse(error, size, "%s needs a value", arg);
            i += taken;
            long number = -1;
            // The third character picks the option: 'o' --out, 'p' --period, 'd' --duration,
            // otherwise --slow-us.
            if (arg[2] == 'o') {
                number = HexByte(value);
                if (number < 0) return Refuse(error, size, "--out takes a byte in hex (00..FF), not %s", value);
                o->output = static_cast<int>(number);
                outGiven = true;
            } else if (arg[2] == 'p') {
                number = DecimalNumber(value, 1, 60000);
                if (number < 0) return Refuse(error, size, "--period takes milliseconds, 1..60000, not %s", value);
                o->periodMs = static_cast<int>(number);
                periodGiven = true;
            } else if (arg[2] == 'd') {
                number = Milliseconds(value);
                if (number < 0) return Refuse(error, size, "--duration takes seconds, e.g. 10 or 2.5, not %s", value);
                o->durationMs = static_cast<int>(number);
                durationGiven = true;
            } else {
                // At most 0.1 s a wait: the probe's four slow exchanges of 27
                // waits each then take at most 11 s, which Ctrl+C may wait out.
                number = DecimalNumber(value, 1, 100000);
                if (number < 0) return Refuse(error, size, "--slow-us takes microseconds, 1..100000, not %s", value);
                o->slowWaitUs = static_cast<int>(number);
                slowGiven = true;
            }
        } else if (arg[0] == '-') {
            // Quotes argv[i], the argument as typed, '=' and value included.
            return Refuse(error, size, "unknown option %s", argv[i]);
        } else if (o->port[0] != '\0') {
            return Refuse(error, size, "one port only: %s is one too many", arg);
        } else if (SimIsName(arg)) {
            // The same on every platform, and no platform's port is so named.
            BoardSettings simulated;
            // A sim: name is parsed only to check it and report its fault; the settings are
            // dropped and only the name is kept in o->port.
            if (!SimParse(arg, &simulated, error, size)) return 1;
            if (std::strlen(arg) >= sizeof o->port) return Refuse(error, size, "%s", "sim: a name too long");
            std::snprintf(o->port, sizeof o->port, "%s", arg);
        } else if (!platform.portName(arg, o->port, PortNameSize)) {
            std::snprintf(error, static_cast<size_t>(size), "%s is not a port name (%s)", arg, platform.portForm);
            return 1;
        }
    }
    // Every command left after the early returns needs a port.
    if (o->port[0] == '\0') return Refuse(error, size, "no port named (%s)", platform.portForm);
    if (o->mqtt.url != nullptr) {
        // --mqtt with --watch, --self-test or --probe is refused; with --serve the command stays
        // CommandServe.
        if (modes > 0 && o->command != CommandServe) {
            return Refuse(error, size, "%s", "--mqtt goes alone or with --serve");
        }
        if (modes == 0) o->command = CommandMqtt;
        // Without --mqtt-id the id comes from the stored port name, e.g. "ttyUSB0" from
        // "/dev/ttyUSB0".
        if (o->mqtt.id[0] == '\0') MqttIdOf(o->port, o->mqtt.id, sizeof o->mqtt.id);
    }
    if (modes > 1) return Refuse(error, size, "%s", "one of --watch, --serve, --self-test and --probe at a time");
    // The commands that exchange repeatedly, the only ones --period and --duration apply to.
    const bool repeats = o->command == CommandWatch || o->command == CommandServe || o->command == CommandMqtt;
    // --out still goes with a plain read, CommandSetRead, the command when no mode is given.
    if (outGiven && (o->command == CommandSelfTest || o->command == CommandProbe)) {
        return Refuse(error, size, "%s", "--out goes with a plain read, --watch or --serve, not with a test");
    }
    if ((periodGiven || durationGiven) && !repeats) {
        return Refuse(error, size, "%s", "--period and --duration go with --watch, --serve or --mqtt");
    }
    if ((o->csvPath != nullptr || o->vcdPath != nullptr) && o->command != CommandWatch) {
        return Refuse(error, size, "%s", "--csv and --vcd go with --watch");
    }
    if (o->csvPath != nullptr && o->vcdPath != nullptr && std::strcmp(o->csvPath, o->vcdPath) == 0) {
        return Refuse(error, size, "--csv and --vcd need a file each, not both %s", o->csvPath);
    }
    if (slowGiven && o->command != CommandProbe) return Refuse(error, size, "%s", "--slow-us goes with --probe");
    if (serveOnly && o->command != CommandServe) {
        return Refuse(error, size, "%s", "--token-file and --allow-origin go with --serve");
    }
    // --read-only applies only to --serve and --mqtt, including --serve with --mqtt.
    if (readOnlyGiven && o->command != CommandServe && o->command != CommandMqtt) {
        return Refuse(error, size, "%s", "--read-only goes with --serve or --mqtt");
    }
    if (mqttOnly && o->mqtt.url == nullptr) {
        return Refuse(error, size, "%s", "--mqtt-* options, --ha-prefix and --no-ha go with --mqtt");
    }
    if ((o->mqtt.caFile != nullptr || o->mqtt.certFile != nullptr || o->mqtt.keyFile != nullptr) && o->mqtt.tls == 0) {
        return Refuse(error, size, "%s", "--mqtt-ca, --mqtt-cert and --mqtt-key go with an mqtts:// URL");
    }
    // A client certificate and its key come as a pair: one without the other is refused.
    if ((o->mqtt.certFile == nullptr) != (o->mqtt.keyFile == nullptr)) {
        return Refuse(error, size, "%s", "--mqtt-cert and --mqtt-key go together");
    }
    return 0;
}

// Joins the parts in order into `text` with Append, feeding each call the previous result, and
// returns Append's last result.
int UsageText(const PlatformText& platform, char* text, int size) {
    // The platform's texts sit between fixed parts: its port lines inside the description's
    // paragraph, its stop lines after the options, its ports lines at the end.
    const char* const parts[] = {
        "usage: serio8ctl PORT [--out HH]\n"
        "       serio8ctl PORT --watch [--out HH] [--period MS] [--duration SECONDS]\n"
        "                              [--csv FILE] [--vcd FILE]\n"
        "       serio8ctl PORT --serve [ADDR:]PORT [--out HH] [--period MS]\n"
        "                 [--duration SECONDS] [--token-file PATH]\n"
        "                 [--allow-origin ORIGIN] [--read-only] [--mqtt URL ...]\n"
        "       serio8ctl PORT --mqtt URL [--out HH] [--period MS] [--duration SECONDS]\n"
        "                 [--mqtt-id ID] [--mqtt-prefix P] [--mqtt-password-file FILE]\n"
        "                 [--mqtt-ca FILE] [--mqtt-cert FILE --mqtt-key FILE]\n"
        "                 [--ha-prefix PREFIX | --no-ha] [--read-only]\n"
        "       serio8ctl PORT --self-test\n"
        "       serio8ctl PORT --probe [--slow-us US]\n"
        "       serio8ctl --list\n"
        "       serio8ctl --help | --version | -V\n"
        "\n"
        "The serio8 board (a CD4094 with 8 outputs, a CD4021 with 8 inputs) on a serial\n"
        "port's RTS, TXD, DTR and DCD, from the command line. ",
        platform.portLines,
        // In the same paragraph: the manual page's DESCRIPTION, where PORT is.
        "PORT may also be a board simulated inside serio8ctl, to try every command\n"
        "with no board and no port: sim:loopback (each output wired to the input of\n"
        "the same bit) or sim:HH (inputs held at HH), then faults after commas, e.g.\n"
        "sim:loopback,stuck0=04: stuck0=HH and stuck1=HH (those outputs stuck at 0 or\n"
        "1), in-stuck0=HH and in-stuck1=HH (inputs), swap=N and in-swap=N (outputs or\n"
        "inputs DN and DN+1 crossed, N 0..6), no-dcd (DCD not wired), no-break (a port\n"
        "without TXD's break), rts-waits (a port that holds RTS back until DTR\n"
        "changes), pulled (the adapter pulled: every request refused).\n"
        "\n"
        "  PORT [--out HH]   one exchange: sends HH to the outputs (00 without --out:\n"
        "                    the board cannot report what its outputs hold, so they are\n"
        "                    always set) and prints the inputs, e.g. \"A5\". The inputs are\n"
        "                    read as the exchange starts, before HH arrives: on a board\n"
        "                    wired in loopback a byte shows only at the next exchange, so\n"
        "                    read it back with --watch. (A second run reads it one place\n"
        "                    down: opening the port raises DTR, a clock to the board.)\n"
        "  --watch           exchanges every --period MS (default 100) for --duration\n"
        "                    SECONDS (default: until Ctrl+C), sending HH each time;\n"
        "                    prints \"SECONDS HH\" (seconds since the start, inputs) at the\n"
        "                    start and whenever the inputs change, and \"end SECONDS\" at\n"
        "                    the end (\"end SECONDS interrupted\" after Ctrl+C, still exit\n"
        "                    code 0).\n"
        "    --csv FILE      also writes every exchange to FILE as \"SECONDS,OUT,IN\"\n"
        "                    (seconds since the start, the byte sent, the inputs read).\n"
        "    --vcd FILE      also writes a value change dump for GTKWave or PulseView:\n"
        "                    out_D0..out_D7 and in_D0..in_D7 at each exchange's time.\n"
        "  --serve [ADDR:]PORT\n"
        "                    serves the board as a page for browsers (phones too) and as\n"
        "                    a JSON API at http://ADDR:PORT/ (docs/panel.md): ADDR is\n"
        "                    127.0.0.1 unless given (0.0.0.0: every network), PORT 0\n"
        "                    takes any free one. Exchanges every --period MS (default\n"
        "                    100), sending HH until a client sets the outputs, for\n"
        "                    --duration SECONDS (default: until Ctrl+C). Any ADDR but\n"
        "                    127.0.0.1 and [::1] needs a token for every request: made\n"
        "                    at the start and printed in the URL, or the first line of\n"
        "                    --token-file PATH (16 to 128 of A-Z a-z 0-9 - . _ ~).\n"
        "                    --allow-origin ORIGIN lets pages from ORIGIN (e.g.\n"
        "                    http://192.168.1.5:8123) use the API; --read-only refuses\n"
        "                    every write. Prints \"serving PORT at URL\" once it\n"
        "                    answers, and \"end SECONDS polls N\" at the end (\"end\n"
        "                    SECONDS polls N interrupted\" after Ctrl+C, still 0).\n"
        "  --mqtt URL        publishes the board on an MQTT broker (docs/mqtt.md), URL\n"
        "                    mqtt://[USER@]HOST[:PORT] (port 1883) or mqtts://... (TLS,\n"
        "                    port 8883, the system's CAs or --mqtt-ca FILE; a client\n"
        "                    certificate with --mqtt-cert FILE --mqtt-key FILE); the\n"
        "                    password from --mqtt-password-file FILE or the variable\n"
        "                    SERIO8_MQTT_PASSWORD. Topics P/ID/...: status, outputs,\n"
        "                    inputs, output/N, input/N, condition; commands on\n"
        "                    P/ID/outputs/set (HH) and P/ID/output/N/set (ON, OFF),\n"
        "                    none with --read-only. P is --mqtt-prefix (default\n"
        "                    serio8), ID --mqtt-id (default: from PORT's name).\n"
        "                    Home Assistant finds the board under --ha-prefix PREFIX\n"
        "                    (default homeassistant) unless --no-ha. Exchanges every\n"
        "                    --period MS, sending HH until a command sets the outputs,\n"
        "                    for --duration SECONDS; reconnects whenever the broker\n"
        "                    goes away. Prints \"mqtt PORT at URL as P/ID\" at the start\n"
        "                    and \"end SECONDS\" at the end. With --serve, both.\n"
        "  --self-test       for a board wired in loopback (each output to the input of\n"
        "                    the same bit): sends 00, FF, 55, AA, a walking one and a\n"
        "                    walking zero, reads each back and prints a line per pattern,\n"
        "                    then the verdict (\"verdict: KEY\"), its meaning, the likely\n"
        "                    cause and what to check. Keys: all-right, bit-faults,\n"
        "                    all-zero, all-one, outputs-never-follow,\n"
        "                    inputs-never-change, shifted-by-one, unclear. Leaves the\n"
        "                    outputs at 00.\n"
        "  --probe           for any board, loopback or not (leave the inputs still and\n"
        "                    at a mix of 0s and 1s): times each kind of line request and\n"
        "                    one exchange (median and max, in us), then compares the\n"
        "                    inputs read by the program's exchange with those read by a\n"
        "                    slow exchange that waits --slow-us US (default 10000) after\n"
        "                    each line change. Keys: all-right, undecided, stale-status,\n"
        "                    requests-refused. Leaves the outputs at 00.\n"
        "  --list            prints the serial ports of this machine, one a line: the\n"
        "                    name to give as PORT, then what the system tells of it (its\n"
        "                    driver; a USB adapter's vendor:product, product and serial\n"
        "                    number).\n"
        "  --help, --version, -V\n"
        "\n"
        "An option's value follows it as the next argument or after '=': --out A5 or\n"
        "--out=A5.\n"
        "\n",
        platform.stopLines,
        "\n"
        "Exit codes: 0 done and all well, 1 bad usage (the reason, and where to read\n"
        "this text) or a --csv, --vcd or standard output that cannot be written,\n"
        "2 the port cannot be opened (the reason, and what to do) or refuses line\n"
        "requests (in every command, --serve too), 3 the self-test or the probe found a\n"
        "fault, 4 ended by Ctrl+C before the answer (all but --watch, --serve and\n"
        "--mqtt, which end so with 0), 5 --serve cannot serve (the address is in use or\n"
        "not this machine's; the token file cannot be read, holds no usable token or is\n"
        "open to other users; or the listening socket failed while serving), 6 --mqtt\n"
        "cannot start (the password, CA, certificate or key file cannot be read, the\n"
        "password file is open to other users, a password comes without a user in the\n"
        "URL, or this build of serio8ctl has no MQTT).\n",
        platform.portsLines,
    };
    int used = 0;
    // `text` starts empty, so it holds a string even before Append has written anything.
    if (size > 0) text[0] = '\0';
    for (const char* part : parts) used = Append(text, size, used, part);
    return used;
}
