// serio8ctl's command line: what it asks for, and the usage text.
#ifndef SERIO8_CTL_OPTIONS_H
#define SERIO8_CTL_OPTIONS_H

#include "platformtext.h"

enum Command { CommandHelp, CommandVersion, CommandSetRead, CommandWatch, CommandSelfTest, CommandProbe };

struct Options {
    int command;      // Command
    char port[PortNameSize];  // the port as the library opens it: ComN, or a device path
    int output;       // the byte sent, 0x00 unless --out
    int periodMs;     // --watch: time from one exchange to the next
    int durationMs;   // --watch: how long, 0 = until Ctrl+C
    int slowWaitUs;   // --probe: each wait of the slow exchange
    const char* csvPath;  // --watch --csv: the CSV log's file, or null
    const char* vcdPath;  // --watch --vcd: the VCD log's file, or null
};

// Room for the reason of a refusal: it may quote a whole port name.
const int ReasonSize = PortNameSize + 256;

// Fills `options` from the arguments (argv[1..argc-1]), the port named as
// `platform` names them. Returns 0, or 1 with a one-line reason in `error`
// when the command line is not understood.
int ParseOptions(int argc, const char* const* argv, const PlatformText& platform, Options* options, char* error,
                 int size);

// Room for the usage text.
const int UsageSize = 8192;

// Writes the usage text that --help prints and bad usage follows with, in
// `platform`'s words, into `text` (cut at size - 1). Returns its length.
int UsageText(const PlatformText& platform, char* text, int size);

// A decimal number without sign or leading zero within [low, high]; -1 if not.
long DecimalNumber(const char* text, long low, long high);

#endif
