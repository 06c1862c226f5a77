// serio8ctl's command line: what it asks for, and the usage text.
#ifndef SERIO8_CTL_OPTIONS_H
#define SERIO8_CTL_OPTIONS_H

#include "mqtt.h"
#include "platformtext.h"

enum Command { CommandHelp, CommandVersion, CommandSetRead, CommandWatch, CommandSelfTest, CommandProbe, CommandServe,
              CommandList, CommandMqtt };

struct Options {
    int command;      // Command
    char port[PortNameSize];  // the port as the library opens it: ComN, or a device path
    int output;       // the byte sent, 0x00 unless --out
    int periodMs;     // --watch: time from one exchange to the next
    int durationMs;   // --watch: how long, 0 = until Ctrl+C
    int slowWaitUs;   // --probe: each wait of the slow exchange
    const char* csvPath;  // --watch --csv: the CSV log's file, or null
    const char* vcdPath;  // --watch --vcd: the VCD log's file, or null
    // --serve (ctl/serve.h); --out, --period and --duration as for --watch.
    char serveHost[48];       // the address to bind: an IPv4 or [IPv6] literal
    int servePort;            // 0..65535; 0: any free port
    const char* tokenFile;    // --token-file PATH (argv's own text), or null
    const char* allowOrigin;  // --allow-origin ORIGIN, or null: no CORS
    int readOnly;             // --read-only: 1 refuses every write
    // --mqtt URL (ctl/mqtt.h), alone (CommandMqtt) or with --serve; --out,
    // --period and --duration as for --watch.
    MqttOptions mqtt;
};

// Room for the reason of a refusal: it may quote a whole port name.
const int ReasonSize = PortNameSize + 256;

// Fills `options` from the arguments (argv[1..argc-1]), the port named as
// `platform` names them. Returns 0, or 1 with a one-line reason in `error`
// when the command line is not understood.
int ParseOptions(int argc, const char* const* argv, const PlatformText& platform, Options* options, char* error,
                 int size);

// A byte as the command line and the API take it: one or two hex digits, D7
// first; -1 if not.
int HexByte(const char* text);

// Room for the usage text.
const int UsageSize = 8192;

// Writes the usage text that --help prints and bad usage follows with, in
// `platform`'s words, into `text` (cut at size - 1). Returns its length.
int UsageText(const PlatformText& platform, char* text, int size);

// A decimal number without sign or leading zero within [low, high]; -1 if not.
long DecimalNumber(const char* text, long low, long high);

#endif
