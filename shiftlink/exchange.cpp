// One exchange with the shift-register board.
//
// The board, as wired to the port (DB9 pin numbers of the PC's plug). The
// level conversion must not invert: each output line reaches its CMOS input
// through a 10 kOhm resistor with a 5.1 V zener to ground, so an asserted line
// (+5..+12 V) is a 1 and a cleared one (negative) a 0; DCD takes the 4021's
// 0/5 V output directly. An inverting shifter (MAX232) would turn every pulse
// upside down.
//
//      DB9 pin 7  RTS  ----> 4094 STR (1)    and 4021 P/S (9)
//      DB9 pin 4  DTR  ----> 4094 CLK (3)    and 4021 CLK (10)
//      DB9 pin 3  TXD  ----> 4094 DATA (2)        (break = space = +V = 1)
//      DB9 pin 1  DCD  <---- 4021 Q8 (3)
//      DB9 pin 5  GND  ----- GND
//
//      4094 Q1..Q8 = D7..D0 (outputs)     4021 P1..P8 = D7..D0 (inputs)
//
// Both registers shift on the rising DTR edge. The RTS pulse before the bits
// (load) makes the 4021 take its parallel inputs, so that D0 stands at Q8 -
// and so at DCD - when the pulse ends; the RTS pulse after them (strobe) lets
// the 4094 pass the eight bits just shifted in to its outputs. Since one line
// serves both chips, each pulse also acts on the other chip: the load pulse
// strobes the 4094 again with what it already holds, the strobe pulse loads
// the 4021, which the next load pulse does again.
#include "shiftlink.h"

#include "comport.h"

namespace {

// Minimum times, in microseconds. Each line operation adds its own time.
const int32_t PulseWidth = 20;     // RTS on, load and strobe
const int32_t DataSetup = 10;      // TXD set and DCD read to DTR on
const int32_t ClockHighTime = 10;  // DTR on to DTR off

// The library's operations as the table takes them: on 32-bit Windows they
// are __stdcall, which a plain function pointer cannot hold.
int32_t ComRts(int32_t port, int32_t on) { return ComSetRTS(port, on); }
int32_t ComTxd(int32_t port, int32_t on) { return ComSetTXD(port, on); }
int32_t ComDtr(int32_t port, int32_t on) { return ComSetDTR(port, on); }
int32_t ComDcd(int32_t port) { return ComGetDCD(port); }

// One line change; a refusal is counted, not acted on.
void Change(ShiftSwitch change, int32_t port, int32_t on, int32_t& refused) {
    if (change(port, on) == 0) ++refused;
}

// A wait of 0 is no wait at all: not even a reading of the clock.
bool Stopped(ShiftWait wait, int32_t microseconds) { return microseconds > 0 && wait(microseconds) != 0; }

// An RTS pulse. Stopped or not, RTS ends off.
bool PulseRts(ShiftLink link, const ShiftWaits& waits, ShiftWait wait, int32_t& refused) {
    Change(link.lines->setRts, link.port, 1, refused);
    const bool stopped = Stopped(wait, waits.pulse);
    Change(link.lines->setRts, link.port, 0, refused);
    return stopped;
}

}  // namespace

const ShiftLines ShiftComLines = {ComRts, ComTxd, ComDtr, ComDcd};

// The first bit follows the load at once, DCD is read right after TXD is set,
// and the next bit's setup keeps DTR low long enough.
const ShiftWaits ShiftProgramWaits = {PulseWidth, 0, 0, DataSetup, ClockHighTime, 0};

int32_t ShiftExchangeWith(ShiftLink link, int32_t output, const ShiftWaits* waits, ShiftWait wait, int32_t* input) {
    const ShiftWaits& w = *waits;
    const ShiftLines& lines = *link.lines;
    int32_t refused = 0;
    // Before anything can stop the exchange: a stop in the load leaves no
    // bit read, not the last exchange's byte.
    *input = 0;
    // load: the 4021 takes D0..D7, D0 is now at DCD
    if (PulseRts(link, w, wait, refused) || Stopped(wait, w.afterLoad)) return ShiftStopped;
    for (int32_t bit = 0; bit < 8; ++bit) {
        const int32_t mask = 1 << bit;
        Change(lines.setTxd, link.port, (output & mask) != 0 ? 1 : 0, refused);
        if (Stopped(wait, w.beforeRead)) return ShiftStopped;
        // DCD shows this bit before the rising edge shifts the next one in.
        if (lines.getDcd(link.port) == 1) *input += mask;
        if (Stopped(wait, w.setup)) return ShiftStopped;
        Change(lines.setDtr, link.port, 1, refused);
        const bool stopped = Stopped(wait, w.clockHigh);
        Change(lines.setDtr, link.port, 0, refused);
        if (stopped || Stopped(wait, w.clockLow)) return ShiftStopped;
    }
    // strobe: the 4094's outputs take the eight bits
    if (PulseRts(link, w, wait, refused)) return ShiftStopped;
    return refused;
}

int32_t ShiftHeldLoadDcd(ShiftLink link, const ShiftWaits* waits, ShiftWait wait) {
    const ShiftWaits& w = *waits;
    const ShiftLines& lines = *link.lines;
    lines.setTxd(link.port, 1);
    lines.setRts(link.port, 1);
    bool stopped = Stopped(wait, w.pulse);
    for (int32_t clock = 0; clock < 9 && !stopped; ++clock) {
        lines.setDtr(link.port, 1);
        stopped = Stopped(wait, w.clockHigh);
        lines.setDtr(link.port, 0);
        stopped = stopped || Stopped(wait, w.setup);
    }
    const int32_t dcd = stopped ? ShiftStopped : lines.getDcd(link.port);
    lines.setRts(link.port, 0);
    lines.setTxd(link.port, 0);
    return dcd;
}
