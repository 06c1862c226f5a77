// The shift-register link: one exchange of an output byte for an input byte
// with the board's CD4094 and CD4021 over four lines of the serial port.
#ifndef SERIO8_SHIFTLINK_H
#define SERIO8_SHIFTLINK_H

#include <cstdint>

// The values ShiftExchange works on. They belong to the control panel, which
// defines them (app/globals.cpp); a program that calls only the functions
// below ShiftExchange needs none of them: PortHandle is the open port (0 or less: no
// port), OutputByte the bits to send and InputByte the bits received, bit 0 =
// D0 and bit 7 = D7; bits above 7 of OutputByte are ignored.
extern int32_t PortHandle;
extern int32_t OutputByte;
extern int32_t InputByte;

// Sends bits 0..7 of OutputByte to the 4094's outputs and reads the 4021's
// eight inputs into InputByte, both least significant bit first. Lasts at
// least 200 us (busy waits) plus 36 driver requests. Examines no result: with
// no port the lines do not move and InputByte comes out 0. Returns 0.
int32_t ShiftExchange();

// Busy-waits until at least `microseconds` have passed, never sleeping or
// yielding; 0 or less returns after one reading of the clock. Windows
// (delay_windows.cpp): the performance counter, falling back to the standard
// steady clock when the counter's frequency cannot be had or the counter
// does not answer. POSIX (delay_posix.cpp): CLOCK_MONOTONIC. Returns 0.
int32_t DelayMicroseconds(int32_t microseconds);

// ---- The exchange for other callers -----------------------------------------

// The waits of one exchange, in microseconds; a wait of 0 or less is left out
// altogether (no call of the wait function).
struct ShiftWaits {
    int32_t pulse;       // RTS on to RTS off: the load and the strobe pulse
    int32_t afterLoad;   // the load pulse's end to the first bit's TXD
    int32_t beforeRead;  // TXD set to the reading of DCD
    int32_t setup;       // the reading of DCD to DTR on
    int32_t clockHigh;   // DTR on to DTR off
    int32_t clockLow;    // DTR off to the next bit (or to the strobe)
};

// ShiftExchange's own waits: 20 us pulses, 10 us of setup, 10 us high.
extern const ShiftWaits ShiftProgramWaits;

// A wait: returns 0 once `microseconds` have passed, or anything else, at
// any time, to end the exchange there. DelayMicroseconds is one.
typedef int32_t (*ShiftWait)(int32_t microseconds);

// What ShiftExchangeWith returns when its wait ended it.
const int32_t ShiftStopped = -1;
// Line changes in one exchange: four of RTS, eight of TXD, sixteen of DTR.
const int32_t ShiftLineChanges = 28;

// ---- The lines an exchange moves ------------------------------------------

// The four line operations of an exchange, as a table, so that the same
// sequence can run over the library or over a board simulated in the
// program (serio8ctl's sim: names). A switch (TXD on: the break) returns
// non-zero when the port took the change and 0 when it refused it; the
// reading returns 1 for DCD on, else 0.
typedef int32_t (*ShiftSwitch)(int32_t port, int32_t on);
typedef int32_t (*ShiftRead)(int32_t port);
struct ShiftLines {
    ShiftSwitch setRts;
    ShiftSwitch setTxd;
    ShiftSwitch setDtr;
    ShiftRead getDcd;
};

// The library's: ComSetRTS, ComSetTXD, ComSetDTR and ComGetDCD.
extern const ShiftLines ShiftComLines;

// A port as an exchange reaches it: its lines, and the handle they take.
struct ShiftLink {
    const ShiftLines* lines;
    int32_t port;
};

// ShiftExchange's sequence on `link`, sending `output` and reading into
// *input, with these waits made by `wait`. Returns how many of the 28 line
// changes the port refused (0: all answered), or ShiftStopped when `wait`
// ended it: then RTS is off and, unless it was the strobe's own wait, no
// strobe has come, so the 4094's outputs still show the byte of the last
// whole exchange; *input holds the bits read so far.
int32_t ShiftExchangeWith(ShiftLink link, int32_t output, const ShiftWaits* waits, ShiftWait wait, int32_t* input);

// DCD after nine clocks of ones with RTS held on, then RTS and TXD off again:
// on a sound board in loopback the 4094 passes its stages straight to its
// outputs while its strobe is high and the 4021 keeps taking them in, so DCD
// shows 1 even where the short RTS pulses of an exchange are lost on the way.
// Nine clocks, one more than the stages, should the first edge be lost. The
// pulse waits before the first clock, each clock is high for clockHigh and
// low for setup (DCD is read after the last). Returns DCD (0 or 1), or
// ShiftStopped when `wait` ended it (RTS and TXD off all the same).
int32_t ShiftHeldLoadDcd(ShiftLink link, const ShiftWaits* waits, ShiftWait wait);

// ---- Opening the board's port -----------------------------------------------

// Opens the port `name` (e.g. "Com3"; on POSIX a device path such as
// "/dev/ttyUSB0", or a udev name with ':' in it) for the board: at
// 9600,n,8,1 with no handshake, which leaves RTS to the exchange, and then
// DTR off (see open.cpp). Writes the mode string used into `mode` when it is not null (cut
// at size - 1). Returns the port's handle, or 0 when it cannot be opened.
// After a 0, errno (POSIX) and the last-error code (Windows) are as ComOpen
// left them: the reason (comport.h).
int32_t ShiftOpen(const char* name, char* mode, int32_t size);

#endif
