// What the portable front (front.cpp) asks of the one backend that CMake
// builds for the platform: windows/ over the communications API, linux/
// over termios2 and the Linux kernel's modem-line and serial requests. The
// front checks the arguments and answers the handle -1; a backend makes the
// requests, and each function answers in the terms given here, never in the
// platform's.
#ifndef SERIO8_COMPORT_BACKEND_H
#define SERIO8_COMPORT_BACKEND_H

#include <cstdint>

// The handle that stands for "no port" everywhere: the line and data
// operations answer it with 0 before any backend sees it.
const int32_t NoPortHandle = -1;

// A handshake preset as the front's table gives it. The backend writes only
// what the preset names; "as built" stays as the settings left it.
enum class RtsControl {
    Free,       // RTS out of the flow control, the caller's to switch; starts off
    HeldOn,     // RTS asserted and held
    Handshake,  // RTS/CTS flow control
};
struct HandshakePreset {
    bool setsRtsCts;  // writes the RTS control and CTS flow; else both as built
    RtsControl rts;
    bool ctsFlow;
    bool xonXoff;     // XON/XOFF both ways with DC1/DC3; else as built
};

// The five time-outs in milliseconds, as unsigned 32-bit values: -1 passed
// by a caller is all bits set, the platform's "maximum".
struct Timeouts {
    uint32_t readInterval;
    uint32_t readTotalConstant;
    uint32_t readTotalMultiplier;
    uint32_t writeTotalConstant;
    uint32_t writeTotalMultiplier;
};

// What ComOpen installs; ComSetTimeouts(h, 100, 100, 10, 10, 100) again.
const Timeouts OpeningTimeouts = {100, 100, 10, 10, 100};

enum class OutputLine { Dtr, Rts, Txd };

// The input lines as one word, each at its own bit.
enum ModemLine : uint32_t { LineCts = 1u << 0, LineDsr = 1u << 1, LineRi = 1u << 2, LineDcd = 1u << 3 };

// Line errors at the places the line-status word reports them.
enum LineError : uint32_t {
    ErrorQueueOverflow = 0x0001,
    ErrorOverrun = 0x0002,
    ErrorParity = 0x0004,
    ErrorFrame = 0x0008,
    ErrorBreak = 0x0010,
};

// Transmit holds, from bit 0 in the order of the word's 0x0080 and up.
enum Hold : uint32_t { HoldCts = 1u << 0, HoldDsr = 1u << 1, HoldDcd = 1u << 2, HoldXoffReceived = 1u << 3,
                       HoldXoffSent = 1u << 4 };

// One collecting query: the errors since the last query (and now cleared),
// the holds in force, the bytes in each queue.
struct PortStatus {
    uint32_t errors;  // LineError bits; other bits may be set and are not reported
    uint32_t holds;   // Hold bits
    uint32_t inQueue;
    uint32_t outQueue;
};

// mode is not NULL; preset is nullptr for a selector without a preset.
int32_t BackendOpen(const char* mode, const HandshakePreset* preset, int32_t rxQueue, int32_t txQueue);
int32_t BackendClose(int32_t handle);

// The platform's non-zero success flag, or 0.
int32_t BackendSwitch(int32_t handle, OutputLine line, bool on);
// false when the reading failed; lines gets ModemLine bits.
bool BackendModemLines(int32_t handle, uint32_t& lines);

int32_t BackendSetTimeouts(int32_t handle, const Timeouts& timeouts);
// length >= 0, buffer not NULL when length > 0. true when every byte left.
bool BackendWrite(int32_t handle, const void* buffer, int32_t length);
// The platform's non-zero success flag, or 0.
int32_t BackendRead(int32_t handle, void* buffer, int32_t length);
bool BackendStatus(int32_t handle, PortStatus& status);
int32_t BackendSetXonXoffChars(int32_t handle, uint8_t xonChar, uint8_t xoffChar);

#endif
