// The board log: one line for each line request the board served or failed,
// as the virtual board under Wine writes it (tests/vboard) and the log
// generator writes it from the test double (tools/waveform). The checker and the
// waveform tool read it; tests/vboard/README.md tells the format to its users.
//
//     # serio8 vboard log 1               the first line
//     <t_ns> <EVENT> <rts> <dtr> <txd> <dcd>
//     <t_ns> INPUT <rts> <dtr> <txd> <dcd> <HH>
//     # <t_ns> <text>                     a comment, e.g. OUTPUTS HH, CONTROL ...
//
// t_ns is a monotonic time in nanoseconds; EVENT is OPEN, CLOSE, GET, SET,
// BIS, BIC, SBRK, CBRK, or FAIL-<EVENT> for a request failed on purpose; the
// four levels (0/1) are the lines after the request; INPUT marks new inputs of
// the 4021, HH being the byte D7..D0 in hex.
//
// Each function puts one whole line, newline included, into `line` (at most
// `size` bytes with the closing NUL) and returns its length as snprintf does,
// so that the caller writes it with one call: lines of several processes
// appending to one file never mix.
#ifndef SERIO8_BOARDLOG_H
#define SERIO8_BOARDLOG_H

#include <cstddef>
#include <cstdint>

inline constexpr char BoardLogHeader[] = "# serio8 vboard log 1\n";

// The four lines' levels as a log line gives them; TXD on is the break.
struct BoardLines {
    bool rts = false;
    bool dtr = false;
    bool txd = false;
    bool dcd = false;
};

int BoardLogEvent(char* line, size_t size, long long tNs, const char* event, const BoardLines& lines);

int BoardLogInput(char* line, size_t size, long long tNs, const BoardLines& lines, uint8_t inputs);

int BoardLogComment(char* line, size_t size, long long tNs, const char* text);

#endif
