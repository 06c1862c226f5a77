// The port's control circuits as plain digital lines, one kernel request per
// operation. DTR and RTS switch with TIOCMBIS/TIOCMBIC, which change only the
// bit named: a TIOCMGET + TIOCMSET would be two transfers on many USB
// adapters. TXD is the break: TIOCSBRK holds the line at space, TIOCCBRK lets
// it rest at mark.
#include "backend.h"
#include "ports.h"
#include "request.h"

#include <sys/ioctl.h>

namespace {

// In the order of OutputLine. The break requests take no argument; the bit
// passed with them is ignored.
struct Switch {
    unsigned long on;
    unsigned long off;
    int bit;
};
const Switch Switches[] = {
    {TIOCMBIS, TIOCMBIC, TIOCM_DTR},  // OutputLine::Dtr
    {TIOCMBIS, TIOCMBIC, TIOCM_RTS},  // OutputLine::Rts
    {TIOCSBRK, TIOCCBRK, 0},          // OutputLine::Txd
};

struct StatusBit {
    int status;
    uint32_t line;
};
const StatusBit StatusBits[] = {
    {TIOCM_CTS, LineCts},
    {TIOCM_DSR, LineDsr},
    {TIOCM_RNG, LineRi},
    {TIOCM_CAR, LineDcd},
};

}  // namespace

int32_t BackendSwitch(int32_t handle, OutputLine line, bool on) {
    if (!PortKnown(handle)) return 0;
    const Switch& s = Switches[static_cast<int>(line)];
    int bit = s.bit;
    return Request(handle, on ? s.on : s.off, &bit) == 0 ? 1 : 0;
}

bool BackendModemLines(int32_t handle, uint32_t& lines) {
    if (!PortKnown(handle)) return false;
    int status = 0;
    if (Request(handle, TIOCMGET, &status) != 0) return false;
    lines = 0;
    for (const StatusBit& bit : StatusBits) {
        if ((status & bit.status) != 0) lines |= bit.line;
    }
    return true;
}
