// The lines of the board log (see boardlog.h).
#include "boardlog.h"

#include <cstdio>

// Writes the levels as 0 or 1 in the order RTS, DTR, TXD, DCD; at tNs 500 with only DTR on, event
// "SET" gives "500 SET 0 1 0 0\n".
int BoardLogEvent(char* line, size_t size, long long tNs, const char* event, const BoardLines& lines) {
    return std::snprintf(line, size, "%lld %s %d %d %d %d\n", tNs, event, lines.rts ? 1 : 0, lines.dtr ? 1 : 0,
                         lines.txd ? 1 : 0, lines.dcd ? 1 : 0);
}

// The same four levels, then the inputs byte as two uppercase hex digits: 0x0A gives "0A".
int BoardLogInput(char* line, size_t size, long long tNs, const BoardLines& lines, uint8_t inputs) {
    return std::snprintf(line, size, "%lld INPUT %d %d %d %d %02X\n", tNs, lines.rts ? 1 : 0, lines.dtr ? 1 : 0,
                         lines.txd ? 1 : 0, lines.dcd ? 1 : 0, static_cast<unsigned>(inputs));
}

// The text goes out unchanged after the time.
int BoardLogComment(char* line, size_t size, long long tNs, const char* text) {
    return std::snprintf(line, size, "# %lld %s\n", tNs, text);
}
