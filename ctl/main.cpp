// serio8ctl: the serio8 board from the command line (see UsageText in
// options.cpp). A console front end over the library and the exchange: the
// verdicts come from verdict.cpp, the arguments from options.cpp, the stop
// request from stop.cpp, the watch's logs from watchlog.cpp, and the
// console, clock, sleep and the words for its ports (platformtext.cpp) from
// the platform's console file, the machine's serial ports and what it can
// find out of a refusal from the platform's serialports file, the words of
// each refusal from why.cpp; a board simulated in the program from sim.cpp.
#include "comport.h"
#include "console.h"
#include "monotonic.h"
#include "mqtt.h"
#include "options.h"
#include "serialports.h"
#include "serio8_version.h"
#include "loop.h"
#include "serve.h"
#include "shiftlink.h"
#include "sim.h"
#include "stop.h"
#include "verdict.h"
#include "watchlog.h"
#include "why.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The two ways to a board: a serial port through the library, or a board
// simulated in the program for a sim: name. Indexed by SimIsName.
int32_t OpenSerial(const char* name) { return ShiftOpen(name, nullptr, 0); }
int32_t CloseSerial(int32_t port) { return ComClose(port); }

struct PortWay {
    int32_t (*open)(const char* name);
    int32_t (*close)(int32_t port);
    const ShiftLines* lines;
};

const PortWay PortWays[] = {{OpenSerial, CloseSerial, &ShiftComLines}, {SimOpen, SimClose, &SimLines}};

const PortWay& WayOf(const char* port) { return PortWays[SimIsName(port)]; }

const char* Port = "";  // the port's name, for the messages
// The port this run opened, with its lines: every request to the board
// goes through it. Port 0: none open.
ShiftLink Link = {&ShiftComLines, 0};

// The reason of a refusal, from the code it left (read before anything
// else can change it) and what the platform finds out about the port.
void SayWhyNotOpen(const char* port, long code) {
    const int cause = OpenCauseOf(ThisPlatform().openCodes, code);
    char detail[DetailSize];
    OpenFailureDetail(cause, code, port, detail, sizeof detail);
    char text[WhySize];
    DescribeOpenFailure(cause, port, detail, text, sizeof text);
    std::fprintf(stderr, "serio8ctl: %s\n", text);
}

int OpenPort(const char* port) {
    Port = port;
    const PortWay& way = WayOf(port);
    Link = {way.lines, way.open(port)};
    if (Link.port <= 0) {
        SayWhyNotOpen(port, LastOpenError());
        Link.port = 0;
        return 0;
    }
    NotePortOpen(1);
    return 1;
}

int ClosePort(int exitCode) {
    if (Link.port > 0) WayOf(Port).close(Link.port);
    Link.port = 0;
    NotePortOpen(0);
    return exitCode;
}

// Each says in one line why the run ends, and gives the exit code it ends with.
int SayRefused() {
    std::fprintf(stderr, "serio8ctl: %s refuses line requests (adapter pulled, or no modem lines)\n", Port);
    return ExitNoPort;
}

int SayInterrupted() {
    std::fprintf(stderr, "serio8ctl: interrupted\n");
    return ExitInterrupted;
}

// A port that refuses line requests (an adapter pulled, a device without
// modem lines) would make every exchange read 00 and look like a success.
// Asked once before the first exchange, with DTR off as the opening left it,
// so that the board sees no clock: a port that cannot even do that cannot
// clock the board at all. Returns ExitOk, or the exit code that ends the run.
int CheckPortAnswers() { return Link.lines->setDtr(Link.port, 0) != 0 ? ExitOk : SayRefused(); }

// One exchange with the program's waits (or others). Returns ExitOk, or the
// exit code that ends the run: a stop asked, or every line change refused
// (the adapter pulled since the start).
int Exchange(int output, uint8_t* input, const ShiftWaits& waits = ShiftProgramWaits) {
    int32_t read = 0;
    const int32_t refused = ShiftExchangeWith(Link, output, &waits, WaitUnlessStopped, &read);
    *input = static_cast<uint8_t>(read);
    if (refused == ShiftStopped) return SayInterrupted();
    return refused == ShiftLineChanges ? SayRefused() : ExitOk;
}

int SetAndRead(const Options& o) {
    uint8_t inputs = 0;
    if (const int end = CheckPortAnswers()) return end;
    if (const int end = Exchange(o.output, &inputs)) return end;
    std::printf("%02X\n", inputs);
    return ExitOk;
}

// The exchanges of the repeating commands, for the loop (loop.h): a watch's
// may be cut short by a stop; --serve's are whole, the loop looking for a
// stop between them, so that every exchange it publishes is whole.
int32_t WaitWhole(int32_t microseconds) {
    DelayMicroseconds(microseconds);
    return 0;
}

int LoopExchangeWith(int output, ShiftWait wait) {
    int32_t read = 0;
    const int32_t refused = ShiftExchangeWith(Link, output, &ShiftProgramWaits, wait, &read);
    if (refused == ShiftStopped) return LoopStopped;
    return refused == ShiftLineChanges ? LoopRefused : read & 0xFF;
}

int WatchExchange(int output) { return LoopExchangeWith(output, WaitUnlessStopped); }

int WholeExchange(int output) { return LoopExchangeWith(output, WaitWhole); }

const char* LoopPortName = "";

int OpenLoopPort() { return OpenPort(LoopPortName); }

void CloseLoopPort() { ClosePort(0); }

// The loop for the port of `o`, which is open: its period, duration and
// outputs, the stop flag.
void SetUpLoop(ExchangeLoop& loop, const Options& o, int (*exchange)(int), bool reopen) {
    LoopPortName = o.port;
    loop.port = {exchange, OpenLoopPort, CloseLoopPort};
    loop.portName = o.port;
    loop.periodMs = o.periodMs;
    loop.durationMs = o.durationMs;
    loop.reopen = reopen;
    loop.stopAsked = StopAsked;
    loop.wanted.store(o.output);
}

// The watch as a face of the loop: a line when the inputs change, and the logs.
struct WatchFace {
    WatchLogs* logs;
    int last;
    ExchangeLoop* loop;
    int failed;         // a log could not be written: the watch ends
    char failure[256];  // why
};

void Watched(void* self, const LoopResult& r) {
    WatchFace& w = *static_cast<WatchFace*>(self);
    if (w.failed) return;
    if (LogExchange(w.logs, r.atUs, r.outputs, r.inputs, w.failure, sizeof w.failure) != 0) {
        w.failed = 1;
        LoopEnd(*w.loop);
        return;
    }
    if (r.inputs != w.last) {
        std::printf("%.3f %02X\n", static_cast<double>(r.atUs) / 1e6, r.inputs);
        std::fflush(stdout);
        w.last = r.inputs;
    }
}

int Watch(const Options& o, WatchLogs& logs) {
    if (const int end = CheckPortAnswers()) return end;
    ExchangeLoop loop;
    SetUpLoop(loop, o, WatchExchange, false);
    WatchFace face = {&logs, -1, &loop, 0, ""};
    loop.faces.push_back({&face, Watched});
    const int ending = RunLoop(loop);
    if (ending == LoopPortRefused) return SayRefused();
    const long long at = LoopElapsedUs(loop);
    char error[256];
    if (face.failed) {
        std::fprintf(stderr, "serio8ctl: %s; the watch ended there\n", face.failure);
        return ExitUsage;
    }
    if (CloseWatchLogs(&logs, at, error, sizeof error) != 0) {
        std::fprintf(stderr, "serio8ctl: %s\n", error);
        return ExitUsage;
    }
    std::printf("end %.3f%s\n", static_cast<double>(at) / 1e6, ending == LoopInterrupted ? " interrupted" : "");
    return ExitOk;
}

int SelfTest() {
    if (const int end = CheckPortAnswers()) return end;
    SelfTestReadings r = {};
    // The port's own answer to the break, before any exchange asks for it;
    // a port that refuses everything (an adapter pulled) is no break fault.
    const ShiftLines& lines = *Link.lines;
    const int txdOk = lines.setTxd(Link.port, 1) != 0 && lines.setTxd(Link.port, 0) != 0;
    r.txdRefused = !txdOk && lines.setDtr(Link.port, 0) != 0 ? 1 : 0;
    // Loopback gives back at each exchange what the one before sent.
    if (const int end = Exchange(SelfTestPatterns[0], &r.before)) return end;
    for (int k = 1; k < SelfTestPatternCount; ++k) {
        if (const int end = Exchange(SelfTestPatterns[k], &r.read[k - 1])) return end;
    }
    if (const int end = Exchange(0x00, &r.read[SelfTestPatternCount - 1])) return end;
    r.heldLoadDcd = ShiftHeldLoadDcd(Link, &ShiftProgramWaits, WaitUnlessStopped);
    if (r.heldLoadDcd == ShiftStopped) return SayInterrupted();
    uint8_t ignored = 0;
    if (const int end = Exchange(0x00, &ignored)) return end;  // the outputs back at 00

    std::printf("before %02X\n", r.before);
    for (int k = 0; k < SelfTestPatternCount; ++k) {
        std::printf("sent %02X read %02X %s\n", SelfTestPatterns[k], r.read[k],
                    r.read[k] == SelfTestPatterns[k] ? "ok" : "wrong");
    }
    const SelfTestResult result = JudgeSelfTest(r);
    char text[4096];
    DescribeSelfTest(result, ThisPlatform().portsDoc, text, sizeof text);
    std::fputs(text, stdout);
    return result.exitCode;
}

// The program's exchange with longer waits: every reading of DCD comes
// `waitUs` after the last line change.
ShiftWaits SlowWaits(int waitUs) { return {waitUs, waitUs, waitUs, 0, waitUs, waitUs}; }

const int ProbeRequests = 50;   // of each kind
const int ProbeExchanges = 20;
const int ProbeCompared = 4;    // fast and slow exchanges, in turn

struct RequestKind {
    const char* name;
    ShiftSwitch ShiftLines::*set;  // null: a reading of DCD
};

const RequestKind RequestKinds[] = {
    {"rts", &ShiftLines::setRts}, {"dtr", &ShiftLines::setDtr}, {"txd", &ShiftLines::setTxd}, {"dcd", nullptr},
};

void PrintSpread(const char* what, long* values, int count) {
    const Spread s = SpreadOf(values, count);
    std::printf("time %s median %ld us max %ld us\n", what, s.median, s.max);
}

int Probe(const Options& o) {
    if (const int end = CheckPortAnswers()) return end;
    const ShiftLines& lines = *Link.lines;
    int refused = 0;
    long us[ProbeRequests > ProbeExchanges ? ProbeRequests : ProbeExchanges];
    for (const RequestKind& kind : RequestKinds) {
        for (int i = 0; i < ProbeRequests; ++i) {
            if (StopAsked()) {
                // The port keeps its lines after the close: the line switched
                // last may be on (RTS holds the 4094's strobe and the 4021's
                // load high), so it goes off as at the end of its turn.
                if (kind.set != nullptr) (lines.*kind.set)(Link.port, 0);
                return SayInterrupted();
            }
            const long long start = MonotonicMicroseconds();
            const int32_t ok = kind.set != nullptr ? (lines.*kind.set)(Link.port, (i & 1) == 0 ? 1 : 0) : 1;
            if (kind.set == nullptr) lines.getDcd(Link.port);
            us[i] = static_cast<long>(MonotonicMicroseconds() - start);
            if (ok == 0) refused = 1;
        }
        if (kind.set != nullptr) (lines.*kind.set)(Link.port, 0);
        PrintSpread(kind.name, us, ProbeRequests);
    }
    uint8_t fast[ProbeCompared];
    uint8_t slow[ProbeCompared];
    uint8_t ignored = 0;
    for (int i = 0; i < ProbeExchanges; ++i) {
        const long long start = MonotonicMicroseconds();
        if (const int end = Exchange(0x00, &ignored)) return end;
        us[i] = static_cast<long>(MonotonicMicroseconds() - start);
    }
    PrintSpread("exchange", us, ProbeExchanges);
    const ShiftWaits slowWaits = SlowWaits(o.slowWaitUs);
    for (int i = 0; i < ProbeCompared; ++i) {
        if (const int end = Exchange(0x00, &fast[i])) return end;
        if (const int end = Exchange(0x00, &slow[i], slowWaits)) return end;
        std::printf("inputs exchange %02X slow %02X\n", fast[i], slow[i]);
    }
    if (const int end = Exchange(0x00, &ignored)) return end;
    const ProbeResult result = JudgeProbe({ProbeCompared, fast, slow, refused});
    char text[2048];
    DescribeProbe(result, ThisPlatform().portsDoc, text, sizeof text);
    std::fputs(text, stdout);
    return result.exitCode;
}

// The faces of a board that others reach, on one loop: the page and API of
// --serve, the broker of --mqtt, or both.
int ServeFaces(const Options& o) {
    // A port that refuses line requests from the start ends the run as it
    // ends every other command, before anything is served.
    if (const int end = CheckPortAnswers()) return end;
    ExchangeLoop loop;
    SetUpLoop(loop, o, WholeExchange, true);
    MqttFace* mqtt = nullptr;
    if (o.mqtt.url != nullptr) {
        char why[ReasonSize];
        mqtt = StartMqtt(o.mqtt, o.port, LoopOutputs(loop), why, sizeof why);
        if (mqtt == nullptr) {
            std::fprintf(stderr, "serio8ctl: %s\n", why);
            return ExitNoMqtt;
        }
        loop.faces.push_back({mqtt, MqttExchanged});
        std::printf("mqtt %s at %s as %s/%s\n", o.port, o.mqtt.url, o.mqtt.prefix, o.mqtt.id);
        std::fflush(stdout);
    }
    int code = ExitOk;
    if (o.command == CommandServe) {
        code = Serve(o, loop);
    } else if (!LoopFirstExchange(loop)) {
        code = ExitNoPort;
    } else {
        const int ending = RunLoop(loop);
        loop.port.close();
        std::printf("end %.3f polls %lld%s\n", static_cast<double>(LoopElapsedUs(loop)) / 1e6, loop.last.polls,
                    ending == LoopInterrupted ? " interrupted" : "");
    }
    StopMqtt(mqtt);
    return code == ExitNoPort ? SayRefused() : code;
}

// What a run printed must reach standard output, or the run says it did not
// (a full disk, a closed file): a script must not take silence for an answer.
int CheckStandardOutput(int code) {
    errno = 0;
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return code;
    if (errno != 0) {
        std::fprintf(stderr, "serio8ctl: standard output cannot be written: %s\n", std::strerror(errno));
    } else {
        std::fprintf(stderr, "serio8ctl: a write to standard output failed\n");
    }
    return code == ExitOk ? ExitUsage : code;
}

int Run(int argc, char** argv) {
    Options o;
    char error[ReasonSize];
    char usage[UsageSize];
    UsageText(ThisPlatform(), usage, sizeof usage);
    if (ParseOptions(argc, argv, ThisPlatform(), &o, error, sizeof error) != 0) {
        std::fprintf(stderr, "serio8ctl: %s\ntry 'serio8ctl --help'\n", error);
        return ExitUsage;
    }
    if (o.command == CommandHelp) {
        std::fputs(usage, stdout);
        return ExitOk;
    }
    if (o.command == CommandVersion) {
        std::printf("serio8ctl %s\n", SERIO8_VERSION_TEXT);
        return ExitOk;
    }
    if (o.command == CommandList) {
        static char ports[PortListSize];
        if (ListSerialPorts(ports, sizeof ports) == 0) {
            std::fprintf(stderr, "serio8ctl: this machine shows no serial port: plug the adapter in\n");
        }
        std::fputs(ports, stdout);
        return ExitOk;
    }
    InstallStopHandler();
    // The logs before the port: a file that cannot be written is the command
    // line's fault and must not cost the board an exchange.
    WatchLogs logs;
    if (OpenWatchLogs(&logs, o.csvPath, o.vcdPath, o.port, error, sizeof error) != 0) {
        std::fprintf(stderr, "serio8ctl: %s\n", error);
        return ExitUsage;
    }
    if (!OpenPort(o.port)) {
        CloseWatchLogs(&logs, 0, error, sizeof error);
        return ExitNoPort;
    }
    int code = ExitOk;
    switch (o.command) {
    case CommandWatch: code = Watch(o, logs); break;
    case CommandSelfTest: code = SelfTest(); break;
    case CommandProbe: code = Probe(o); break;
    case CommandServe:
    case CommandMqtt: code = ServeFaces(o); break;
    default: code = SetAndRead(o); break;
    }
    CloseWatchLogs(&logs, 0, error, sizeof error);  // still open only when the watch ended early
    return ClosePort(code);
}

}  // namespace

int main(int argc, char** argv) { return CheckStandardOutput(Run(argc, argv)); }
