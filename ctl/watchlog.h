// The logs of a watch that a person opens with their own tools: a CSV table
// for a spreadsheet and a value change dump (VCD) for a waveform viewer
// (GTKWave, PulseView), both at the real time of each exchange.
//
// CSV: a header line, then one line per exchange, "SECONDS,OUT,IN": the
// seconds since the watch started (to the microsecond), the byte sent and the
// byte read, two hex digits each, D7 first.
//
// VCD: 16 one-bit wires, out_D0..out_D7 (what the 4094's outputs were sent)
// and in_D0..in_D7 (what the 4021's inputs read), in microseconds since the
// watch started. The values start at the first exchange; each later exchange
// adds the bits that changed; the last time stamp is the watch's end.
#ifndef SERIO8_CTL_WATCHLOG_H
#define SERIO8_CTL_WATCHLOG_H

#include <cstdio>

struct WatchLogs {
    std::FILE* csv;
    std::FILE* vcd;
    const char* csvPath;  // for the messages
    const char* vcdPath;
    int written;       // the VCD has its first values
    int lastBits;      // outputs | inputs << 8, as last written to the VCD
    long long lastUs;  // the VCD's last time stamp
};

// Creates the files named (a null path: no such log) and writes their
// headers; `source` is said in the VCD's comment (e.g. the port). Returns 0,
// or 1 with the reason in `error` (then nothing is left open): a file that
// cannot be created or written, or both paths naming one file.
int OpenWatchLogs(WatchLogs* logs, const char* csvPath, const char* vcdPath, const char* source, char* error,
                  int size);

// One exchange, `us` microseconds after the watch started, written through
// at once. Returns 0, or 1 when a write failed (a full disk), with the file
// and the reason in `error`: the watch must end then, not go on with a log
// that has a gap.
int LogExchange(WatchLogs* logs, long long us, int outputs, int inputs, char* error, int size);

// Ends both logs at `us` and closes them. Returns 0, or 1 when a write failed
// (with the file and the reason in `error`).
int CloseWatchLogs(WatchLogs* logs, long long us, char* error, int size);

#endif
