// serio8ctl's command line: what it asks for, and the usage text.
#ifndef SERIO8_CTL_OPTIONS_H
#define SERIO8_CTL_OPTIONS_H

enum Command { CommandHelp, CommandVersion, CommandSetRead, CommandWatch, CommandSelfTest, CommandProbe };

struct Options {
    int command;      // Command
    int port;         // 1..255: ComN
    int output;       // the byte sent, 0x00 unless --out
    int periodMs;     // --watch: time from one exchange to the next
    int durationMs;   // --watch: how long, 0 = until Ctrl+C
    int slowWaitUs;   // --probe: each wait of the slow exchange
    const char* csvPath;  // --watch --csv: the CSV log's file, or null
    const char* vcdPath;  // --watch --vcd: the VCD log's file, or null
};

// Fills `options` from the arguments (argv[1..argc-1]). Returns 0, or 1 with
// a one-line reason in `error` when the command line is not understood.
int ParseOptions(int argc, const char* const* argv, Options* options, char* error, int size);

// The usage text that --help prints and bad usage follows with.
const char* UsageText();

#endif
