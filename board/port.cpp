// The port between program and board.
#include "port.h"

namespace {

// The level of DCD at the board at time t, as far as the history reaches
// back (before it: the oldest level known).
bool DcdAt(const PortLink& port, long long t, bool now) {
    for (int i = port.dcdCount - 1; i >= 0; --i) {
        if (port.dcdTime[i] <= t) return port.dcdLevel[i];
    }
    return port.dcdCount > 0 ? port.dcdLevel[0] : now;
}

long long FloorTo(long long t, long long step) {
    const long long q = t / step;
    return (q * step > t ? q - 1 : q) * step;
}

}  // namespace

void PortNoteBoard(PortLink& port, const Board& board, long long tNs) {
    const bool dcd = BoardDcd(board);
    if (port.dcdCount > 0 && port.dcdLevel[port.dcdCount - 1] == dcd) return;
    if (port.dcdCount == PortDcdHistory) {
        for (int i = 1; i < PortDcdHistory; ++i) {
            port.dcdTime[i - 1] = port.dcdTime[i];
            port.dcdLevel[i - 1] = port.dcdLevel[i];
        }
        --port.dcdCount;
    }
    port.dcdTime[port.dcdCount] = tNs;
    port.dcdLevel[port.dcdCount] = dcd;
    ++port.dcdCount;
}

void PortDrive(PortLink& port, Board& board, bool rts, bool dtr, bool brk, long long tNs) {
    PortNoteBoard(port, board, tNs);  // the level before, should nothing have recorded it yet
    if (!port.behaviour.rtsWaitsForDtr || dtr != port.dtr) port.rts = rts;
    port.dtr = dtr;
    port.txd = port.behaviour.breakWorks && brk;
    BoardDrive(board, port.rts, port.dtr, port.txd);
    PortNoteBoard(port, board, tNs);
}

bool PortReadDcd(const PortLink& port, const Board& board, long long tNs) {
    const bool now = BoardDcd(board);
    const PortBehaviour& b = port.behaviour;
    if (!b.statusCached) return now;
    // The newest report: the last periodic one, or one sent after a change
    // of DCD and arrived statusAfterChangeUs later, whichever came last.
    const long long period = (b.statusPeriodUs > 0 ? b.statusPeriodUs : 1) * 1000LL;
    long long reported = FloorTo(tNs, period);
    bool level = DcdAt(port, reported, now);
    if (b.statusAfterChangeUs > 0) {
        const long long after = b.statusAfterChangeUs * 1000LL;
        for (int i = port.dcdCount - 1; i >= 1; --i) {  // entry 0 is where the history starts, not a change
            if (port.dcdTime[i] + after <= tNs) {
                if (port.dcdTime[i] + after > reported) level = port.dcdLevel[i];
                break;
            }
        }
    }
    return level;
}
