// The self-test's and the probe's verdicts from their readings.
//
// The self-test sees the board only through the bytes that come back, so it
// judges each read bit by the function of the sent bits it follows over all
// patterns: its own bit (sound), a constant (stuck), another bit (swapped or
// shifted), or the AND or OR of its own bit and another (two bits shorted,
// the low or the high one winning). The walking one and zero make these
// functions differ for every pair of bits.
#include "verdict.h"

#include "append.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

const uint8_t SelfTestPatterns[SelfTestPatternCount] = {
    0x00, 0xFF, 0x55, 0xAA,
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
    0xFE, 0xFD, 0xFB, 0xF7, 0xEF, 0xDF, 0xBF, 0x7F,
};

namespace {

enum ColumnKind { ColumnSame, ColumnConst0, ColumnConst1, ColumnFrom, ColumnAnd, ColumnOr, ColumnOther };

struct Column {
    int kind;
    int other;  // the sent bit it follows, for From, And, Or
};

int Bit(uint8_t value, int bit) { return (value >> bit) & 1; }

// Does read bit `bit` equal f(sent bit `bit`, sent bit `other`) for every pattern?
template <typename F>
bool Follows(const SelfTestReadings& r, int bit, int other, F f) {
    for (int k = 0; k < SelfTestPatternCount; ++k) {
        const uint8_t sent = SelfTestPatterns[k];
        if (Bit(r.read[k], bit) != f(Bit(sent, bit), Bit(sent, other))) return false;
    }
    return true;
}

Column ColumnOf(const SelfTestReadings& r, int bit) {
    if (Follows(r, bit, bit, [](int own, int) { return own; })) return {ColumnSame, -1};
    if (Follows(r, bit, bit, [](int, int) { return 0; })) return {ColumnConst0, -1};
    if (Follows(r, bit, bit, [](int, int) { return 1; })) return {ColumnConst1, -1};
    for (int other = 0; other < 8; ++other) {
        if (other == bit) continue;
        if (Follows(r, bit, other, [](int, int them) { return them; })) return {ColumnFrom, other};
        if (Follows(r, bit, other, [](int own, int them) { return own & them; })) return {ColumnAnd, other};
        if (Follows(r, bit, other, [](int own, int them) { return own | them; })) return {ColumnOr, other};
    }
    return {ColumnOther, -1};
}

bool AllReadsAre(const SelfTestReadings& r, uint8_t value) {
    for (int k = 0; k < SelfTestPatternCount; ++k) {
        if (r.read[k] != value) return false;
    }
    return true;
}

// How many readings of bits first..last (the seven that a shift by `step`
// moves) equal sent bit i - step; their number goes to `total`. -1 when one
// of those bits does so in fewer than 17 of the 20 patterns.
int ShiftedReadings(const SelfTestReadings& r, int step, int& total) {
    const int first = step > 0 ? step : 0;
    const int last = step > 0 ? 7 : 7 + step;
    int count = 0;
    total = 0;
    for (int bit = first; bit <= last; ++bit) {
        int inColumn = 0;
        for (int k = 0; k < SelfTestPatternCount; ++k) {
            inColumn += Bit(r.read[k], bit) == Bit(SelfTestPatterns[k], bit - step) ? 1 : 0;
        }
        if (inColumn * 20 < SelfTestPatternCount * 17) return -1;
        count += inColumn;
        total += SelfTestPatternCount;
    }
    return count;
}

// A port that reports its status late is late by a time, not by a bit: on a
// busy machine a reading now and then comes after the status caught up and
// shows the right bit. Nine in ten readings one place off, and no bit that
// keeps to its place, is a shift.
bool Shifted(const SelfTestReadings& r, SelfTestResult& result) {
    for (int step : {1, -1}) {
        int total = 0;
        const int count = ShiftedReadings(r, step, total);
        if (count >= 0 && count * 10 >= total * 9) {
            result.verdict = VerdictShifted;
            result.shift = step;
            result.shiftedReadings = count;
            result.bitReadings = total;
            return true;
        }
    }
    return false;
}

SelfTestResult Result(int verdict) {
    SelfTestResult result = {};
    result.verdict = verdict;
    result.exitCode = verdict == VerdictAllRight ? ExitOk : ExitFault;
    return result;
}

// Bit faults, one per bit or pair; false when a bit fits none of them.
bool CollectBitFaults(const Column columns[8], SelfTestResult& result) {
    for (int bit = 0; bit < 8; ++bit) {
        const Column c = columns[bit];
        const int other = c.other;
        // A pair is found from both of its bits and reported once, from the lower.
        const bool mutual = other >= 0 && columns[other].kind == c.kind && columns[other].other == bit;
        int kind = -1;
        switch (c.kind) {
        case ColumnSame: continue;
        case ColumnConst0: kind = StuckAt0; break;
        case ColumnConst1: kind = StuckAt1; break;
        case ColumnFrom: kind = mutual ? Swapped : -1; break;
        case ColumnAnd: kind = mutual ? ShortedLowWins : -1; break;
        case ColumnOr: kind = mutual ? ShortedHighWins : -1; break;
        default: break;
        }
        if (kind < 0) return false;
        if (other >= 0 && other < bit) continue;
        result.faults[result.faultCount++] = {kind, bit, other};
    }
    return true;
}

// In the texts below "@PORTS@" stands for where the platform keeps its table
// of ports (PlatformText's portsDoc).
struct VerdictText {
    const char* key;
    const char* meaning;
    const char* cause;
    const char* check;
};

const VerdictText SelfTestTexts[] = {
    {"all-right", "every pattern came back as it was sent: outputs, inputs, wiring and port are sound",
     "-", "nothing"},
    {"bit-faults", "some bits do not come back as they were sent (see the findings); the rest works",
     "a stuck bit: a broken 4094 output or 4021 input, or its wire touching 5 V or GND; swapped bits: two "
     "loopback wires crossed; shorted bits: a solder bridge or touching wires between the two",
     "the pins of the bits found (4094 Q1..Q8 = D7..D0 on pins 4 5 6 7 14 13 12 11, 4021 P1..P8 = D7..D0 "
     "on pins 7 6 5 4 13 14 15 1) and the wires between them"},
    {"all-zero", "every pattern read back as 00: DCD never went high",
     "no board on this port, no power at the board, DCD not wired (DB9 pin 1 to the 4021's Q8, pin 3), or "
     "an adapter that no longer answers; a port whose break never reaches the 4094 looks the same",
     "the cable and the port name, 5 V at pin 16 of both chips, DCD and GND (DB9 pin 5); if all of that is "
     "right, TXD (DB9 pin 3) at the 4094's pin 2 must reach 5 V while serio8ctl PORT --out FF runs"},
    {"all-one", "every pattern read back as FF: DCD never went low",
     "DCD held high: the 4021's output (pin 3) or the DCD wire touching 5 V, a 4021 whose inputs all float "
     "high, or its P/S input (pin 9) not reaching the board's RTS, so that it keeps shifting in 1s; or TXD "
     "held in the break, which fills the 4094 with 1s",
     "the DCD wire from DB9 pin 1 to the 4021's pin 3, and the 4021's pins 9 (RTS) and 11 (SER, tied low)"},
    {"outputs-never-follow", "the board answers, but what is sent never reaches the 4094's outputs",
     "TXD (the break condition) does not reach the 4094's DATA input: the port or adapter cannot hold a "
     "break, or the TXD wire is broken; or the board is not wired in loopback",
     "TXD from DB9 pin 3 through its resistor and zener to the 4094's pin 2; an adapter that ignores the "
     "break cannot drive this board (@PORTS@)"},
    {"inputs-never-change",
     "the 4021 never takes its inputs in and the 4094 never shows what was shifted: the RTS pulses do not "
     "reach the board when they are sent",
     "RTS not wired, or a port or adapter that passes an RTS change on only with a later DTR change",
     "RTS from DB9 pin 7 to the 4094's pin 1 and the 4021's pin 9; another port or adapter (@PORTS@)"},
    {"shifted-by-one", "every bit comes back one place off: the readings are one step late",
     "the port reports a stale line status (DCD read before it shows the new bit), or a clock edge is lost "
     "on the way to the board",
     "run serio8ctl PORT --probe, which shows a stale status; @PORTS@, says which adapters do "
     "this; DTR from DB9 pin 4 to pin 3 of the 4094 and pin 10 of the "
     "4021"},
    {"unclear", "the readings fit no single fault",
     "several faults at once, a loose contact, or a board that is not wired in loopback",
     "the loopback wiring (each 4094 output to the 4021 input of the same bit) and each chip's power; the "
     "table above shows what came back; readings several places off, or that differ from run to run, come "
     "from a port whose status is late: run serio8ctl PORT --probe"},
};

const char* const FaultWords[] = {"stuck at 0", "stuck at 1", "swapped with", "shorted (0 wins) with",
                                  "shorted (1 wins) with"};
// Pins of bit D0..D7 on each chip.
const int Pins4094[8] = {11, 12, 13, 14, 7, 6, 5, 4};
const int Pins4021[8] = {1, 15, 14, 13, 4, 5, 6, 7};

struct ProbeText {
    const char* key;
    const char* meaning;
    const char* advice;
};

const ProbeText ProbeTexts[] = {
    {"all-right", "the program's exchange and a slow one read the same inputs: the port's status reads are current",
     "this port suits the board"},
    {"undecided",
     "both exchanges read the same byte, all 0s or all 1s, which cannot show a stale status",
     "set the inputs to a mix of 0s and 1s (for example A5) and probe again; if they are set so and still "
     "read all 0s or all 1s, the board does not answer: wire it in loopback and run serio8ctl PORT --self-test"},
    {"stale-status",
     "the program's exchange read other inputs than a slow one: the port reports DCD late (a stale line status)",
     "this port or adapter cannot serve the board at the program's speed: see @PORTS@, for adapters "
     "that report the status at once, or use a built-in port"},
    {"requests-refused", "the port refused line requests",
     "the adapter may have been pulled, or its driver cannot switch the lines: see @PORTS@"},
};

// Appends "LABEL: BODY\n", the marker in BODY replaced by `portsDoc`.
int AppendItem(char* text, int size, int used, const char* label, const char* body, const char* portsDoc) {
    const char marker[] = "@PORTS@";
    const char* at = std::strstr(body, marker);
    used = Append(text, size, Append(text, size, used, label), ": ");
    if (at == nullptr) return Append(text, size, Append(text, size, used, body), "\n");
    char head[1024];
    std::snprintf(head, sizeof head, "%.*s", static_cast<int>(at - body), body);
    used = Append(text, size, Append(text, size, used, head), portsDoc);
    return Append(text, size, Append(text, size, used, at + sizeof marker - 1), "\n");
}

}  // namespace

SelfTestResult JudgeSelfTest(const SelfTestReadings& r) {
    if (AllReadsAre(r, 0x00)) {
        // Nothing came back. A DCD that went high while RTS was held on shows
        // the board and DCD working, so the short RTS pulses were lost; a
        // non-zero byte before the test shows DCD and the load working, so
        // nothing new ever reached the 4094.
        if (r.txdRefused) return Result(VerdictOutputsNeverFollow);
        if (r.heldLoadDcd == 1) return Result(VerdictInputsNeverChange);
        if (r.before != 0) return Result(VerdictOutputsNeverFollow);
        return Result(VerdictAllZero);
    }
    // FF throughout is DCD held high, whatever the 4094 held before.
    if (AllReadsAre(r, 0xFF) && r.before == 0xFF) return Result(VerdictAllOne);
    if (r.txdRefused || AllReadsAre(r, r.before)) return Result(VerdictOutputsNeverFollow);

    Column columns[8];
    bool allSame = true;
    for (int bit = 0; bit < 8; ++bit) {
        columns[bit] = ColumnOf(r, bit);
        allSame = allSame && columns[bit].kind == ColumnSame;
    }
    if (allSame) return Result(VerdictAllRight);
    SelfTestResult result = Result(VerdictBitFaults);
    if (CollectBitFaults(columns, result)) return result;
    result = Result(VerdictUnclear);
    Shifted(r, result);
    return result;
}

const char* SelfTestVerdictKey(int verdict) { return SelfTestTexts[verdict].key; }

int DescribeSelfTest(const SelfTestResult& result, const char* portsDoc, char* text, int size) {
    const VerdictText& t = SelfTestTexts[result.verdict];
    char line[512];
    int used = 0;
    std::snprintf(line, sizeof line, "verdict: %s\n", t.key);
    used = Append(text, size, used, line);
    for (int i = 0; i < result.faultCount; ++i) {
        const BitFault& f = result.faults[i];
        if (f.other < 0) {
            std::snprintf(line, sizeof line, "finding: D%d %s (4094 pin %d, 4021 pin %d)\n", f.bit,
                          FaultWords[f.kind], Pins4094[f.bit], Pins4021[f.bit]);
        } else {
            std::snprintf(line, sizeof line, "finding: D%d %s D%d (4094 pins %d and %d, 4021 pins %d and %d)\n",
                          f.bit, FaultWords[f.kind], f.other, Pins4094[f.bit], Pins4094[f.other], Pins4021[f.bit],
                          Pins4021[f.other]);
        }
        used = Append(text, size, used, line);
    }
    if (result.verdict == VerdictShifted) {
        std::snprintf(line, sizeof line, "finding: each bit read one place %s, in %d of %d readings\n",
                      result.shift > 0 ? "up (D0 as D1, ..., D6 as D7)" : "down (D1 as D0, ..., D7 as D6)",
                      result.shiftedReadings, result.bitReadings);
        used = Append(text, size, used, line);
    }
    used = AppendItem(text, size, used, "meaning", t.meaning, portsDoc);
    used = AppendItem(text, size, used, "cause", t.cause, portsDoc);
    return AppendItem(text, size, used, "check", t.check, portsDoc);
}

ProbeResult JudgeProbe(const ProbeReadings& r) {
    if (r.requestsFailed) return {ProbeRequestsRefused, ExitFault};
    bool mixed = false;
    for (int i = 0; i < r.count; ++i) {
        if (r.fast[i] != r.slow[i]) return {ProbeStaleStatus, ExitFault};
        mixed = mixed || (r.slow[i] != 0x00 && r.slow[i] != 0xFF);
    }
    return {mixed ? ProbeAllRight : ProbeUndecided, ExitOk};
}

const char* ProbeVerdictKey(int verdict) { return ProbeTexts[verdict].key; }

int DescribeProbe(const ProbeResult& result, const char* portsDoc, char* text, int size) {
    const ProbeText& t = ProbeTexts[result.verdict];
    char line[512];
    int used = 0;
    std::snprintf(line, sizeof line, "verdict: %s\n", t.key);
    used = Append(text, size, used, line);
    used = AppendItem(text, size, used, "meaning", t.meaning, portsDoc);
    return AppendItem(text, size, used, "advice", t.advice, portsDoc);
}

Spread SpreadOf(long* values, int count) {
    if (count <= 0) return {0, 0};
    std::sort(values, values + count);
    return {values[(count - 1) / 2], values[count - 1]};
}
