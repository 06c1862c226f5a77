// serio8ctl: the serio8 board from the command line (see UsageText in
// options.cpp). A console front end over the library and the exchange: the
// verdicts come from verdict.cpp, the arguments from options.cpp.
#include "comport.h"
#include "options.h"
#include "serio8_version.h"
#include "serve.h"
#include "shiftlink.h"
#include "verdict.h"

#include <windows.h>

#include <cstdio>

// The values the exchange works on (shiftlink.h): this program's own.
int32_t PortHandle = 0;
int32_t OutputByte = 0;
int32_t InputByte = 0;

namespace {

// Set by Ctrl+C, Ctrl+Break or the console closing; the loops look at it
// between exchanges and leave through the one exit that closes the port.
volatile LONG StopAsked = 0;
volatile LONG PortOpen = 0;

BOOL WINAPI OnConsoleControl(DWORD type) {
    InterlockedExchange(&StopAsked, 1);
    // When the console closes (or the user logs off), Windows ends the
    // process as soon as this returns: first let the main thread close the
    // port, for up to 3 s of the 5 s that Windows allows.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 300 && PortOpen != 0; ++i) Sleep(10);
    }
    return TRUE;
}

LARGE_INTEGER Frequency;

// Microseconds on the performance counter, split before the multiplication:
// counts * 1000000 passes 2^63 after ten days' uptime at 10 MHz. Without a
// usable counter, the millisecond tick count.
long long NowUs() {
    LARGE_INTEGER now;
    const long long f = Frequency.QuadPart;
    if (f <= 0 || !QueryPerformanceCounter(&now)) return static_cast<long long>(GetTickCount()) * 1000;
    return now.QuadPart / f * 1000000 + now.QuadPart % f * 1000000 / f;
}

// The window's way to open: no handshake leaves RTS to the exchange; DTR,
// which applying the settings raised, drops so that the first exchange's
// first clock pulse has its rising edge.
int OpenPort(int port) {
    char mode[32];
    std::snprintf(mode, sizeof mode, "Com%d:9600,n,8,1", port);
    PortHandle = ComOpen(mode, HandshakeNone, 0, 0);
    if (PortHandle <= 0) {
        std::fprintf(stderr, "serio8ctl: Com%d cannot be opened (missing, or in use by another program)\n", port);
        PortHandle = 0;
        return 0;
    }
    ComSetDTR(PortHandle, 0);
    InterlockedExchange(&PortOpen, 1);
    return 1;
}

int ClosePort(int exitCode) {
    if (PortHandle > 0) ComClose(PortHandle);
    PortHandle = 0;
    InterlockedExchange(&PortOpen, 0);
    return exitCode;
}

uint8_t Exchange(int output) {
    OutputByte = output;
    ShiftExchange();
    return static_cast<uint8_t>(InputByte);
}

// A port that refuses line requests (an adapter pulled, a device without
// modem lines) would make every exchange read 00 and look like a success.
// Asked once before the first exchange, where the lines' state is free.
int Answers(int port) {
    if (ComSetTXD(PortHandle, 0) != 0) return 1;
    std::fprintf(stderr, "serio8ctl: Com%d refuses line requests (adapter pulled, or no modem lines)\n", port);
    return 0;
}

int SetAndRead(const Options& o) {
    if (!Answers(o.port)) return ExitNoPort;
    std::printf("%02X\n", Exchange(o.output));
    return ExitOk;
}

int Watch(const Options& o) {
    if (!Answers(o.port)) return ExitNoPort;
    const long long start = NowUs();
    const long long periodUs = static_cast<long long>(o.periodMs) * 1000;
    const long long endUs = o.durationMs > 0 ? start + static_cast<long long>(o.durationMs) * 1000 : -1;
    int last = -1;
    long long next = start;
    while (StopAsked == 0) {
        const long long now = NowUs();
        if (endUs >= 0 && now >= endUs) break;
        if (now < next) {
            const long long left = next - now;
            Sleep(static_cast<DWORD>(left >= 20000 ? 10 : 1));
            continue;
        }
        const uint8_t inputs = Exchange(o.output);
        if (inputs != last) {
            std::printf("%.3f %02X\n", static_cast<double>(NowUs() - start) / 1e6, inputs);
            std::fflush(stdout);
            last = inputs;
        }
        next += periodUs;
        if (next < NowUs()) next = NowUs();  // a late exchange does not make the next ones hurry
    }
    std::printf("end %.3f%s\n", static_cast<double>(NowUs() - start) / 1e6, StopAsked != 0 ? " interrupted" : "");
    return ExitOk;
}

// Clocks of ones with RTS held on, then DCD: on a sound loopback board the
// 4094 passes its stages straight out while its strobe is high and the 4021
// keeps taking them in, so DCD shows 1 even where short RTS pulses are lost.
// Nine clocks, one more than the stages, should the first edge be lost.
int HeldLoadDcd() {
    ComSetTXD(PortHandle, 1);
    ComSetRTS(PortHandle, 1);
    DelayMicroseconds(20);
    for (int i = 0; i < 9; ++i) {
        ComSetDTR(PortHandle, 1);
        DelayMicroseconds(10);
        ComSetDTR(PortHandle, 0);
        DelayMicroseconds(10);
    }
    const int dcd = ComGetDCD(PortHandle);
    ComSetRTS(PortHandle, 0);
    ComSetTXD(PortHandle, 0);
    return dcd;
}

int SelfTest() {
    SelfTestReadings r = {};
    // The port's own answer to the break, before any exchange asks for it;
    // a port that refuses everything (an adapter pulled) is no break fault.
    const int txdOk = ComSetTXD(PortHandle, 1) != 0 && ComSetTXD(PortHandle, 0) != 0;
    r.txdRefused = !txdOk && ComSetDTR(PortHandle, 0) != 0 ? 1 : 0;
    // Loopback gives back at each exchange what the one before sent.
    r.before = Exchange(SelfTestPatterns[0]);
    for (int k = 1; k < SelfTestPatternCount; ++k) r.read[k - 1] = Exchange(SelfTestPatterns[k]);
    r.read[SelfTestPatternCount - 1] = Exchange(0x00);
    r.heldLoadDcd = HeldLoadDcd();
    Exchange(0x00);  // the outputs back at 00

    std::printf("before %02X\n", r.before);
    for (int k = 0; k < SelfTestPatternCount; ++k) {
        std::printf("sent %02X read %02X %s\n", SelfTestPatterns[k], r.read[k],
                    r.read[k] == SelfTestPatterns[k] ? "ok" : "wrong");
    }
    const SelfTestResult result = JudgeSelfTest(r);
    char text[4096];
    DescribeSelfTest(result, text, sizeof text);
    std::fputs(text, stdout);
    return result.exitCode;
}

// The program's exchange with longer waits, made here from the library's
// line operations: every reading of DCD comes `waitUs` after the last change.
uint8_t SlowExchange(int waitUs) {
    ComSetRTS(PortHandle, 1);
    DelayMicroseconds(waitUs);
    ComSetRTS(PortHandle, 0);
    DelayMicroseconds(waitUs);
    int inputs = 0;
    for (int bit = 0; bit < 8; ++bit) {
        ComSetTXD(PortHandle, 0);
        DelayMicroseconds(waitUs);
        if (ComGetDCD(PortHandle) == 1) inputs |= 1 << bit;
        ComSetDTR(PortHandle, 1);
        DelayMicroseconds(waitUs);
        ComSetDTR(PortHandle, 0);
        DelayMicroseconds(waitUs);
    }
    ComSetRTS(PortHandle, 1);
    DelayMicroseconds(waitUs);
    ComSetRTS(PortHandle, 0);
    return static_cast<uint8_t>(inputs);
}

const int ProbeRequests = 50;   // of each kind
const int ProbeExchanges = 20;
const int ProbeCompared = 4;    // fast and slow exchanges, in turn

struct RequestKind {
    const char* name;
    int32_t(COMPORT_CALL* set)(int32_t, int32_t);  // null: a reading of DCD
};

const RequestKind RequestKinds[] = {
    {"rts", ComSetRTS}, {"dtr", ComSetDTR}, {"txd", ComSetTXD}, {"dcd", nullptr},
};

void PrintSpread(const char* what, long* values, int count) {
    const Spread s = SpreadOf(values, count);
    std::printf("time %s median %ld us max %ld us\n", what, s.median, s.max);
}

int Probe(const Options& o) {
    int refused = 0;
    long us[ProbeRequests > ProbeExchanges ? ProbeRequests : ProbeExchanges];
    for (const RequestKind& kind : RequestKinds) {
        for (int i = 0; i < ProbeRequests; ++i) {
            const long long start = NowUs();
            const int32_t ok = kind.set != nullptr ? kind.set(PortHandle, (i & 1) == 0 ? 1 : 0) : 1;
            if (kind.set == nullptr) ComGetDCD(PortHandle);
            us[i] = static_cast<long>(NowUs() - start);
            if (ok == 0) refused = 1;
        }
        if (kind.set != nullptr) kind.set(PortHandle, 0);
        PrintSpread(kind.name, us, ProbeRequests);
    }
    uint8_t fast[ProbeCompared];
    uint8_t slow[ProbeCompared];
    for (int i = 0; i < ProbeExchanges; ++i) {
        const long long start = NowUs();
        Exchange(0x00);
        us[i] = static_cast<long>(NowUs() - start);
    }
    PrintSpread("exchange", us, ProbeExchanges);
    for (int i = 0; i < ProbeCompared; ++i) {
        fast[i] = Exchange(0x00);
        slow[i] = SlowExchange(o.slowWaitUs);
        std::printf("inputs exchange %02X slow %02X\n", fast[i], slow[i]);
    }
    Exchange(0x00);
    const ProbeResult result = JudgeProbe({ProbeCompared, fast, slow, refused});
    char text[2048];
    DescribeProbe(result, text, sizeof text);
    std::fputs(text, stdout);
    return result.exitCode;
}

// --serve's way to the port (serve.h): this program's opening, exchange and
// stop flag, as the other modes use them.
int ServedPort = 0;
char ServedPortName[16] = "";

long long ServeAskedUs = -1;  // when ServeExchange last asked the port; -1: not since it opened

int ServeOpen() {
    ServeAskedUs = -1;
    return OpenPort(ServedPort);
}

void ServeClose() { ClosePort(0); }

// The exchange reports no refusal (shiftlink.h), and a port that refuses
// every request reads 00: only then is the port asked, as Answers does, with
// TXD at the level the exchange left (D7's), which moves no line; and at most
// once a second, since inputs at 00 are common and each question is a
// request between two exchanges.
int ServeExchange(int output) {
    const uint8_t inputs = Exchange(output);
    if (inputs != 0) return inputs;
    const long long now = NowUs();
    if (ServeAskedUs >= 0 && now - ServeAskedUs < 1000000) return 0;
    ServeAskedUs = now;
    return ComSetTXD(PortHandle, (output >> 7) & 1) != 0 ? 0 : -1;
}

int ServeStopAsked() { return StopAsked != 0 ? 1 : 0; }

int ServeBoard(const Options& o) {
    ServedPort = o.port;
    std::snprintf(ServedPortName, sizeof ServedPortName, "Com%d", o.port);
    return Serve(o, BoardLink{ServedPortName, ServeOpen, ServeClose, ServeExchange, ServeStopAsked});
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    char error[256];
    if (ParseOptions(argc, argv, &o, error, sizeof error) != 0) {
        std::fprintf(stderr, "serio8ctl: %s\n\n%s", error, UsageText());
        return ExitUsage;
    }
    if (o.command == CommandHelp) {
        std::fputs(UsageText(), stdout);
        return ExitOk;
    }
    if (o.command == CommandVersion) {
        std::printf("serio8ctl %s\n", SERIO8_VERSION_TEXT);
        return ExitOk;
    }
    QueryPerformanceFrequency(&Frequency);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    if (!OpenPort(o.port)) return ExitNoPort;
    switch (o.command) {
    case CommandWatch: return ClosePort(Watch(o));
    case CommandSelfTest: return ClosePort(SelfTest());
    case CommandProbe: return ClosePort(Probe(o));
    case CommandServe: return ClosePort(ServeBoard(o));
    default: return ClosePort(SetAndRead(o));
    }
}
