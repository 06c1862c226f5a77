// The port's control circuits as plain digital lines, through the
// communications API.
#include "backend.h"
#include "system.h"

namespace {

// Output line to the driver's escape codes, in the order of OutputLine. TXD
// has no escape of its own: a break holds it at space, ending the break lets
// it rest at mark.
struct Switch {
    DWORD on;
    DWORD off;
};
const Switch Switches[] = {
    {SETDTR, CLRDTR},      // OutputLine::Dtr
    {SETRTS, CLRRTS},      // OutputLine::Rts
    {SETBREAK, CLRBREAK},  // OutputLine::Txd
};

// The modem-status word's bits and the lines they stand for.
struct StatusBit {
    DWORD status;
    uint32_t line;
};
const StatusBit StatusBits[] = {
    {MS_CTS_ON, LineCts},
    {MS_DSR_ON, LineDsr},
    {MS_RING_ON, LineRi},
    {MS_RLSD_ON, LineDcd},
};

}  // namespace

int32_t BackendSwitch(int32_t handle, OutputLine line, bool on) {
    const Switch& codes = Switches[static_cast<int>(line)];
    return EscapeCommFunction(ToSystemHandle(handle), on ? codes.on : codes.off);
}

// Every reading is a request of its own, so two lines read one after the
// other are two snapshots, not one.
bool BackendModemLines(int32_t handle, uint32_t& lines) {
    DWORD status = 0;
    if (!GetCommModemStatus(ToSystemHandle(handle), &status)) return false;
    lines = 0;
    for (const StatusBit& bit : StatusBits) {
        if ((status & bit.status) == bit.status) lines |= bit.line;
    }
    return true;
}
