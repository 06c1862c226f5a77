// Line settings through termios.
#include "configure.h"

#include <termios.h>

namespace {

// The rates termios names, each with its constant; any other goes through
// SetCustomBaud.
struct Rate {
    uint32_t baud;
    speed_t speed;
};
const Rate Rates[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},       {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

const tcflag_t DataBitsFlag[] = {CS5, CS6, CS7, CS8};  // 5 .. 8 data bits

// In the order of Parity. Mark and space are the parity bit held at 1 or 0
// (CMSPAR with PARODD or without).
const tcflag_t ParityFlags[] = {
    0,                          // Parity::None
    PARENB | PARODD,            // Parity::Odd
    PARENB,                     // Parity::Even
    PARENB | CMSPAR | PARODD,   // Parity::Mark
    PARENB | CMSPAR,            // Parity::Space
};

// In the order of StopBits: two stop bits with 5-bit characters are 1.5.
const tcflag_t StopFlags[] = {0, CSTOPB, CSTOPB};

const cc_t Dc1 = 0x11;
const cc_t Dc3 = 0x13;

const Rate* FindRate(uint32_t baud) {
    for (const Rate& rate : Rates) {
        if (rate.baud == baud) return &rate;
    }
    return nullptr;
}

// The character's form on the line: data bits, parity, stop bits.
const tcflag_t FramingFlags = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

void ApplySettings(termios& t, const LineSettings& s) {
    t.c_cflag &= ~FramingFlags;
    t.c_cflag |= DataBitsFlag[s.dataBits - 5] | ParityFlags[static_cast<int>(s.parity)] |
                 StopFlags[static_cast<int>(s.stopBits)];
    // A byte with a parity error is counted and read as 0.
    if (s.parity != Parity::None) t.c_iflag |= INPCK;
}

void ApplyPreset(termios& t, const HandshakePreset& preset) {
    if (preset.setsRtsCts && preset.rts == RtsControl::Handshake) t.c_cflag |= CRTSCTS;
    if (preset.xonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = Dc1;
        t.c_cc[VSTOP] = Dc3;
    }
}

}  // namespace

bool MakeLineTermios(termios& t, const LineSettings* settings, const HandshakePreset* preset, bool& custom) {
    // Raw mode makes the characters 8 bits without parity; a port opened
    // without settings keeps the framing it had.
    const tcflag_t framing = t.c_cflag & FramingFlags;
    const tcflag_t parityCheck = t.c_iflag & INPCK;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(HUPCL | CRTSCTS);
    t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    custom = false;
    if (settings != nullptr) {
        ApplySettings(t, *settings);
        const Rate* rate = FindRate(settings->baud);
        custom = rate == nullptr;
        if (rate != nullptr && cfsetspeed(&t, rate->speed) != 0) return false;
    } else {
        t.c_cflag = (t.c_cflag & ~FramingFlags) | framing;
        t.c_iflag |= parityCheck;
    }
    if (preset != nullptr) ApplyPreset(t, *preset);
    return true;
}

bool ConfigureLine(int descriptor, const LineSettings* settings, const HandshakePreset* preset) {
    termios t;
    if (tcgetattr(descriptor, &t) != 0) return false;
    bool custom = false;
    if (!MakeLineTermios(t, settings, preset, custom)) return false;
    if (tcsetattr(descriptor, TCSANOW, &t) != 0) return false;
    if (custom) return SetCustomBaud(descriptor, settings->baud);
    return true;
}

bool SetFlowCharacters(int descriptor, uint8_t xonChar, uint8_t xoffChar) {
    termios t;
    if (tcgetattr(descriptor, &t) != 0) return false;
    t.c_cc[VSTART] = xonChar;
    t.c_cc[VSTOP] = xoffChar;
    return tcsetattr(descriptor, TCSANOW, &t) == 0;
}
