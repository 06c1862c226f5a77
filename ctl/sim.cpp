// Boards simulated inside serio8ctl (sim.h).
#include "sim.h"

#include "append.h"
#include "monotonic.h"
#include "options.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// The prefix's length leaves out the terminator, so it is 4 and the parts begin right after
// "sim:".
const char Prefix[] = "sim:";
const size_t PrefixLength = sizeof Prefix - 1;

// The value an option takes, checked here in the command line's own terms
// before the board's settings take it in theirs.
enum Value { NoValue, ByteValue, BitValue };

// Each option as the settings of the virtual board hold it (settings.h):
// the key, and the value the option stands for when it takes none.
struct SimOption {
    const char* name;
    Value value;
    const char* key;
    const char* fixed;
};

// An option with a fixed value takes none on the command line: "no-dcd" sets dcd_wired to "0",
// while "stuck0=0F" hands "0F" on to output_stuck0.
const SimOption SimOptions[] = {
    {"stuck0", ByteValue, "output_stuck0", nullptr},
    {"stuck1", ByteValue, "output_stuck1", nullptr},
    {"in-stuck0", ByteValue, "input_stuck0", nullptr},
    {"in-stuck1", ByteValue, "input_stuck1", nullptr},
    {"swap", BitValue, "output_swap", nullptr},
    {"in-swap", BitValue, "input_swap", nullptr},
    {"no-dcd", NoValue, "dcd_wired", "0"},
    {"no-break", NoValue, "break", "0"},
    {"rts-waits", NoValue, "rts_waits_for_dtr", "1"},
    {"pulled", NoValue, "fail", "1"},
};
const int SimOptionCount = static_cast<int>(sizeof SimOptions / sizeof SimOptions[0]);

// Indexed by Value, so the order here must follow NoValue, ByteValue, BitValue.
const char* const ValueForms[] = {"", "=HH", "=N"};

// A flag given a value, such as "no-dcd=1", fails here, as does a valued option with none.
bool ValueFits(Value value, const char* text) {
    switch (value) {
    case NoValue: return text == nullptr;
    case ByteValue: return text != nullptr && HexByte(text) >= 0;
    case BitValue: return text != nullptr && DecimalNumber(text, 0, 6) >= 0;
    }
    return false;
}

// One part of the name after "sim:": the inputs first, then an option.
bool TakePart(const char* part, bool first, BoardSettings& settings) {
    // Only the first part may set the inputs, and it must set them: "sim:stuck0=01" fails because
    // "stuck0=01" is neither "loopback" nor a hex byte.
    if (first) {
        return (std::strcmp(part, "loopback") == 0 || HexByte(part) >= 0) &&
               BoardSettingApply(settings, "inputs", part);
    }
    // A name of 16 characters or more is refused before the lookup; the longest known name,
    // "in-stuck0", has 9.
    char name[16];
    const char* equals = std::strchr(part, '=');
    const size_t length = equals != nullptr ? static_cast<size_t>(equals - part) : std::strlen(part);
    if (length >= sizeof name) return false;
    std::memcpy(name, part, length);
    name[length] = '\0';
    const char* value = equals != nullptr ? equals + 1 : nullptr;
    // An unknown name falls through to false, so any option outside the table refuses the whole
    // name.
    for (const SimOption& option : SimOptions) {
        if (std::strcmp(option.name, name) != 0) continue;
        return ValueFits(option.value, value) &&
               BoardSettingApply(settings, option.key, option.fixed != nullptr ? option.fixed : value);
    }
    return false;
}

// Returns 0 so that each failing path of SimParse can return its result directly; the part is cut
// to 200 characters.
int Refuse(const char* part, char* error, int size) {
    char forms[256] = "";
    int used = 0;
    for (int n = 0; n < SimOptionCount; ++n) {
        used = Append(forms, sizeof forms, used, n > 0 ? ", " : "");
        used = Append(forms, sizeof forms, used, SimOptionForm(n));
    }
    std::snprintf(error, static_cast<size_t>(size),
                  "a simulated board is sim:loopback or sim:HH, then options after commas (%s), not %.200s", forms,
                  part);
    return 0;
}

// ---- The running boards --------------------------------------------------------

const int MaxBoards = 4;

// The three lines are kept here because each switch drives the port with all of them, not only the
// one that changed.
struct Simulated {
    bool running = false;
    bool refuses = false;  // pulled: every request refused
    bool rts = false;      // the lines as the program asked for them
    bool dtr = false;
    bool txd = false;
    Board board;
    PortLink port;         // what reaches the board of them, and what comes back
};

// A board's handle is its index plus one, so 0 is free to mean no board.
Simulated Boards[MaxBoards];

long long NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               MonotonicClock::now().time_since_epoch())
        .count();
}

Simulated* Running(int32_t port) {
    return port >= 1 && port <= MaxBoards && Boards[port - 1].running ? &Boards[port - 1] : nullptr;
}

// The member pointer picks the line; a pulled board refuses the switch and keeps its old state.
int32_t Switch(int32_t port, bool Simulated::*line, int32_t on) {
    Simulated* s = Running(port);
    if (s == nullptr || s->refuses) return 0;
    s->*line = on != 0;
    PortDrive(s->port, s->board, s->rts, s->dtr, s->txd, NowNs());
    return 1;
}

int32_t SetRts(int32_t port, int32_t on) { return Switch(port, &Simulated::rts, on); }
int32_t SetTxd(int32_t port, int32_t on) { return Switch(port, &Simulated::txd, on); }
int32_t SetDtr(int32_t port, int32_t on) { return Switch(port, &Simulated::dtr, on); }

int32_t GetDcd(int32_t port) {
    const Simulated* s = Running(port);
    if (s == nullptr || s->refuses) return 0;
    return PortReadDcd(s->port, s->board, NowNs()) ? 1 : 0;
}

}  // namespace

const ShiftLines SimLines = {SetRts, SetTxd, SetDtr, GetDcd};

int SimIsName(const char* text) { return std::strncmp(text, Prefix, PrefixLength) == 0 ? 1 : 0; }

// Each option has its own buffer, so a pointer returned for one n stays valid while others are
// asked for; "in-stuck0=HH", the longest, fits in 16.
const char* SimOptionForm(int n) {
    static char forms[SimOptionCount][16];
    if (n < 0 || n >= SimOptionCount) return nullptr;
    std::snprintf(forms[n], sizeof forms[n], "%s%s", SimOptions[n].name, ValueForms[SimOptions[n].value]);
    return forms[n];
}

// Parts are read into a local copy, so a refused name leaves the caller's settings untouched. For
// "sim:A5,swap=3", "A5" sets the inputs and "swap=3" crosses D3 and D4.
int SimParse(const char* text, BoardSettings* settings, char* error, int size) {
    if (size > 0) error[0] = '\0';
    if (!SimIsName(text)) return Refuse(text, error, size);
    BoardSettings read;
    const char* part = text + PrefixLength;
    for (bool first = true;; first = false) {
        const char* comma = std::strchr(part, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - part) : std::strlen(part);
        char one[32];
        if (length >= sizeof one) return Refuse(part, error, size);
        std::memcpy(one, part, length);
        one[length] = '\0';
        // An empty part, as in "sim:" or a trailing comma, is reported with the whole name, since
        // the empty text would tell nothing.
        if (!TakePart(one, first, read)) return Refuse(one[0] != '\0' ? one : text, error, size);
        if (comma == nullptr) break;
        part = comma + 1;
    }
    *settings = read;
    return 1;
}

int32_t SimOpen(const char* name) {
    BoardSettings settings;
    char error[ReasonSize];
    if (!SimParse(name, &settings, error, sizeof error)) return 0;
    for (int i = 0; i < MaxBoards; ++i) {
        Simulated& s = Boards[i];
        if (s.running) continue;
        // Resetting the slot clears whatever a closed board left in it, so every new board starts
        // with its lines off.
        s = Simulated();
        s.running = true;
        s.refuses = settings.fail;
        s.port.behaviour = settings.port;
        s.board.loopback = settings.loopback;
        BoardSetFaults(s.board, settings.faults);
        BoardSetInputByte(s.board, static_cast<uint8_t>(settings.inputs));
        PortNoteBoard(s.port, s.board, NowNs());
        return i + 1;
    }
    return 0;
}

// Closing only frees the slot; its state stays until the next SimOpen resets it.
int32_t SimClose(int32_t port) {
    Simulated* s = Running(port);
    if (s == nullptr) return 0;
    s->running = false;
    return 1;
}
