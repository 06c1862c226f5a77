// What serio8ctl's self-test and probe conclude, decided from their readings
// alone: no port, no clock, no output here, so that every verdict is proven
// by the unit tests without Windows.
#ifndef SERIO8_CTL_VERDICT_H
#define SERIO8_CTL_VERDICT_H

#include <cstdint>

// Exit codes of serio8ctl.
enum {
    ExitOk = 0,        // done, and all well
    ExitUsage = 1,     // bad usage (one line with the reason), or a --csv, --vcd or standard output that cannot be written
    ExitNoPort = 2,    // the port cannot be opened, or refuses line requests
    ExitFault = 3,     // the self-test or the probe found a fault
    ExitInterrupted = 4,  // stopped (Ctrl+C) before the answer; --watch, --serve and --mqtt so ended give ExitOk
    ExitNoServer = 5,  // --serve: the address cannot be bound, no usable token, or the listener failed
    ExitNoMqtt = 6,    // --mqtt: a password, CA, certificate or key file unreadable, or a build without MQTT
};

// ---- Self-test (a board wired in loopback) --------------------------------

// The bytes sent, in this order: 00, FF, 55, AA, a walking one (01..80) and
// a walking zero (FE..7F).
const int SelfTestPatternCount = 20;
extern const uint8_t SelfTestPatterns[SelfTestPatternCount];

struct SelfTestReadings {
    uint8_t read[SelfTestPatternCount];  // what came back for SelfTestPatterns[k]
    uint8_t before;    // what the first exchange read: the 4094's byte before the test
    int txdRefused;    // 1 when the port refused to set or clear the break
    int heldLoadDcd;   // DCD after nine clocks of ones with RTS held on (0 or 1)
};

enum SelfTestVerdict {
    VerdictAllRight,
    VerdictBitFaults,          // stuck, swapped or shorted bits (see the findings)
    VerdictAllZero,            // no board, no power, DCD not wired
    VerdictAllOne,             // DCD held high: the 4021's output or its wire
    VerdictOutputsNeverFollow, // TXD (break) does not reach the 4094
    VerdictInputsNeverChange,  // RTS does not reach the board
    VerdictShifted,            // stale status or a lost clock edge
    VerdictUnclear,            // no single fault explains the readings
};

enum BitFaultKind { StuckAt0, StuckAt1, Swapped, ShortedLowWins, ShortedHighWins };

struct BitFault {
    int kind;   // BitFaultKind
    int bit;    // D0..D7
    int other;  // the second bit of a swap or a short, else -1
};

struct SelfTestResult {
    int verdict;  // SelfTestVerdict
    int faultCount;
    BitFault faults[8];
    int shift;     // VerdictShifted: +1 each bit read one place up (toward D7), -1 down
    int shiftedReadings;  // VerdictShifted: of the readings of the bits shifted, how many were
    int bitReadings;      // ... out of these (all of them but where a late port was not late)
    int exitCode;
};

SelfTestResult JudgeSelfTest(const SelfTestReadings& readings);

// The verdict as lines of plain text: "verdict: KEY", one "finding: ..." per
// bit fault, then "meaning:", "cause:" and "check:", whose advice names
// `portsDoc` for the table of ports (PlatformText). Returns the length
// written (cut at size - 1).
int DescribeSelfTest(const SelfTestResult& result, const char* portsDoc, char* text, int size);

// The verdict's key, e.g. "all-right", "bit-faults".
const char* SelfTestVerdictKey(int verdict);

// ---- Probe (any board, no loopback needed) --------------------------------

struct ProbeReadings {
    int count;               // exchanges compared
    const uint8_t* fast;     // inputs read by the program's exchange
    const uint8_t* slow;     // inputs read by the slow exchange, same count
    int requestsFailed;      // 1 when a line request was refused
};

enum ProbeVerdict {
    ProbeAllRight,       // both exchanges read the same, from inputs of mixed bits
    ProbeUndecided,      // both the same, but the inputs were all 0 or all 1
    ProbeStaleStatus,    // the readings differ: the port reports a stale DCD
    ProbeRequestsRefused // the port refuses line requests
};

struct ProbeResult {
    int verdict;  // ProbeVerdict
    int exitCode;
};

ProbeResult JudgeProbe(const ProbeReadings& readings);
int DescribeProbe(const ProbeResult& result, const char* portsDoc, char* text, int size);
const char* ProbeVerdictKey(int verdict);

// Median (the lower of the middle two for an even count) and maximum of
// `count` values; the values are sorted in place. Both 0 for no values.
struct Spread {
    long median;
    long max;
};
Spread SpreadOf(long* values, int count);

#endif
