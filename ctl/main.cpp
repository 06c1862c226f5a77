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
#include "mqtt.h"
#include "options.h"
#include "serialports.h"
#include "serio8_version.h"
#include "serve.h"
#include "shiftlink.h"
#include "sim.h"
#include "stop.h"
#include "verdict.h"
#include "watchlog.h"
#include "why.h"

#include <atomic>
#include <cstdio>

// The values of the window program's exchange (shiftlink.h), which this
// program leaves unused: its own exchanges go through Link.
int32_t PortHandle = 0;
int32_t OutputByte = 0;
int32_t InputByte = 0;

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

int Refuses() {
    std::fprintf(stderr, "serio8ctl: %s refuses line requests (adapter pulled, or no modem lines)\n", Port);
    return ExitNoPort;
}

int Interrupted() {
    std::fprintf(stderr, "serio8ctl: interrupted\n");
    return ExitInterrupted;
}

// A port that refuses line requests (an adapter pulled, a device without
// modem lines) would make every exchange read 00 and look like a success.
// Asked once before the first exchange, with DTR off as the opening left it,
// so that the board sees no clock: a port that cannot even do that cannot
// clock the board at all. Returns ExitOk, or the exit code that ends the run.
int Answers() { return Link.lines->setDtr(Link.port, 0) != 0 ? ExitOk : Refuses(); }

// One exchange with the program's waits (or others). Returns ExitOk, or the
// exit code that ends the run: a stop asked, or every line change refused
// (the adapter pulled since the start).
int Exchange(int output, uint8_t* input, const ShiftWaits& waits = ShiftProgramWaits) {
    int32_t read = 0;
    const int32_t refused = ShiftExchangeWith(Link, output, &waits, WaitUnlessStopped, &read);
    *input = static_cast<uint8_t>(read);
    if (refused == ShiftStopped) return Interrupted();
    return refused == ShiftLineChanges ? Refuses() : ExitOk;
}

int SetAndRead(const Options& o) {
    uint8_t inputs = 0;
    if (const int end = Answers()) return end;
    if (const int end = Exchange(o.output, &inputs)) return end;
    std::printf("%02X\n", inputs);
    return ExitOk;
}

int Watch(const Options& o, WatchLogs& logs) {
    if (const int end = Answers()) return end;
    const long long start = NowUs();
    const long long periodUs = static_cast<long long>(o.periodMs) * 1000;
    const long long endUs = o.durationMs > 0 ? start + static_cast<long long>(o.durationMs) * 1000 : -1;
    int last = -1;
    long long next = start;
    while (!StopAsked()) {
        const long long now = NowUs();
        if (endUs >= 0 && now >= endUs) break;
        if (now < next) {
            SleepMilliseconds(next - now >= 20000 ? 10 : 1);
            continue;
        }
        uint8_t inputs = 0;
        const int end = Exchange(o.output, &inputs);
        if (end == ExitInterrupted) break;
        if (end != ExitOk) return end;
        const long long at = NowUs() - start;
        LogExchange(&logs, at, o.output, inputs);
        if (inputs != last) {
            std::printf("%.3f %02X\n", static_cast<double>(at) / 1e6, inputs);
            std::fflush(stdout);
            last = inputs;
        }
        next += periodUs;
        if (next < NowUs()) next = NowUs();  // a late exchange does not make the next ones hurry
    }
    const long long at = NowUs() - start;
    char error[256];
    if (CloseWatchLogs(&logs, at, error, sizeof error) != 0) {
        std::fprintf(stderr, "serio8ctl: %s\n", error);
        return ExitUsage;
    }
    std::printf("end %.3f%s\n", static_cast<double>(at) / 1e6, StopAsked() ? " interrupted" : "");
    return ExitOk;
}

int SelfTest() {
    if (const int end = Answers()) return end;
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
    if (r.heldLoadDcd == ShiftStopped) return Interrupted();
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
    if (const int end = Answers()) return end;
    const ShiftLines& lines = *Link.lines;
    int refused = 0;
    long us[ProbeRequests > ProbeExchanges ? ProbeRequests : ProbeExchanges];
    for (const RequestKind& kind : RequestKinds) {
        for (int i = 0; i < ProbeRequests; ++i) {
            if (StopAsked()) return Interrupted();
            const long long start = NowUs();
            const int32_t ok = kind.set != nullptr ? (lines.*kind.set)(Link.port, (i & 1) == 0 ? 1 : 0) : 1;
            if (kind.set == nullptr) lines.getDcd(Link.port);
            us[i] = static_cast<long>(NowUs() - start);
            if (ok == 0) refused = 1;
        }
        if (kind.set != nullptr) (lines.*kind.set)(Link.port, 0);
        PrintSpread(kind.name, us, ProbeRequests);
    }
    uint8_t fast[ProbeCompared];
    uint8_t slow[ProbeCompared];
    uint8_t ignored = 0;
    for (int i = 0; i < ProbeExchanges; ++i) {
        const long long start = NowUs();
        if (const int end = Exchange(0x00, &ignored)) return end;
        us[i] = static_cast<long>(NowUs() - start);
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

// --serve's way to the port (serve.h): this program's opening and exchange,
// and its stop flag. The loop looks for a stop between exchanges, so every
// exchange it publishes is whole: none is cut short by its waits.
const char* ServedPort = "";

int ServeOpen() { return OpenPort(ServedPort); }

void ServeClose() { ClosePort(0); }

int32_t WaitWhole(int32_t microseconds) {
    DelayMicroseconds(microseconds);
    return 0;
}

int ServeExchange(int output) {
    int32_t read = 0;
    if (ShiftExchangeWith(Link, output, &ShiftProgramWaits, WaitWhole, &read) == ShiftLineChanges) return -1;
    return read & 0xFF;
}

int ServeStopAsked() { return StopAsked() ? 1 : 0; }

int ServeBoard(const Options& o) {
    // A port that refuses line requests from the start ends the run as it
    // ends every other command, before anything is served.
    if (const int end = Answers()) return end;
    ServedPort = o.port;
    return Serve(o, BoardLink{ServedPort, ServeOpen, ServeClose, ServeExchange, ServeStopAsked});
}

// ---- --mqtt alone: a stand-in exchange loop --------------------------------
// Until one exchange loop owns the port for every face, --mqtt without
// --serve runs this one: a watch that sends what the face last asked for and
// tells the face what each exchange left.

std::atomic<int> MqttWanted{0};

void MqttSetOutputs(void*, int outputs) { MqttWanted = outputs & 0xFF; }

void MqttSetBit(void*, int bit, int on) {
    int was = MqttWanted.load();
    const int mask = 1 << (bit & 7);
    while (!MqttWanted.compare_exchange_weak(was, on != 0 ? was | mask : was & ~mask)) {
    }
}

int MqttBoard(const Options& o) {
    if (const int end = Answers()) return end;
    MqttWanted = o.output;
    char why[ReasonSize];
    MqttFace* face = StartMqtt(o.mqtt, o.port, MqttHooks{nullptr, MqttSetOutputs, MqttSetBit}, why, sizeof why);
    if (face == nullptr) {
        std::fprintf(stderr, "serio8ctl: %s\n", why);
        return ExitNoMqtt;
    }
    std::printf("mqtt %s at %s as %s/%s\n", o.port, o.mqtt.url, o.mqtt.prefix, o.mqtt.id);
    std::fflush(stdout);
    const long long start = NowUs();
    const long long periodUs = static_cast<long long>(o.periodMs) * 1000;
    const long long endUs = o.durationMs > 0 ? start + static_cast<long long>(o.durationMs) * 1000 : -1;
    long long next = start;
    int code = ExitOk;
    while (!StopAsked()) {
        const long long now = NowUs();
        if (endUs >= 0 && now >= endUs) break;
        if (now < next) {
            SleepMilliseconds(next - now >= 20000 ? 10 : 1);
            continue;
        }
        const int output = MqttWanted.load();
        uint8_t inputs = 0;
        const int end = Exchange(output, &inputs);
        if (end == ExitInterrupted) break;
        if (end != ExitOk) {
            MqttExchanged(face, MqttState{output, inputs, 1});
            code = end;
            break;
        }
        MqttExchanged(face, MqttState{output, inputs, 0});
        next += periodUs;
        if (next < NowUs()) next = NowUs();  // a late exchange does not make the next ones hurry
    }
    StopMqtt(face);
    if (code == ExitOk) {
        std::printf("end %.3f%s\n", static_cast<double>(NowUs() - start) / 1e6, StopAsked() ? " interrupted" : "");
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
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
        if (o.mqtt.url != nullptr) std::fprintf(stderr, "serio8ctl: --mqtt with --serve: only --serve so far\n");
        code = ServeBoard(o);
        break;
    case CommandMqtt: code = MqttBoard(o); break;
    default: code = SetAndRead(o); break;
    }
    CloseWatchLogs(&logs, 0, error, sizeof error);  // still open only when the watch ended early
    return ClosePort(code);
}
