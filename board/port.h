// The serial port between the program and the board, as the board sees it.
// Real ports do not all pass every request on at once and as asked: some
// cannot hold a break, some keep an RTS change back until DTR changes, and
// many USB adapters answer a status read from the last report they got
// instead of the line itself. A PortLink sits between the lines the program
// asks for and the board's pins, and between the board's DCD and what a
// status read returns. Its timing (what a request costs) is the caller's.
#ifndef SERIO8_PORT_H
#define SERIO8_PORT_H

#include "board.h"

struct PortBehaviour {
    bool breakWorks = true;        // false: TXD stays at its idle level (0) at the board
    bool rtsWaitsForDtr = false;   // an RTS change reaches the board with the next DTR change
    bool statusCached = false;     // a status read returns the last report, not the line
    long statusPeriodUs = 1000;    // the reports' interval (cached status)
    long statusAfterChangeUs = 0;  // a report also this long after each DCD change; 0: none
};

const int PortDcdHistory = 64;

struct PortLink {
    PortBehaviour behaviour;
    bool rts = false;  // the lines as they reach the board
    bool dtr = false;
    bool txd = false;
    // The last changes of DCD at the board, oldest first; times in ns.
    long long dcdTime[PortDcdHistory] = {};
    bool dcdLevel[PortDcdHistory] = {};
    int dcdCount = 0;
};

// Passes the lines the program asks for to the board, at time tNs.
void PortDrive(PortLink& port, Board& board, bool rts, bool dtr, bool brk, long long tNs);

// To be called after anything else changed the board (inputs, faults), so
// that a change of DCD gets its time.
void PortNoteBoard(PortLink& port, const Board& board, long long tNs);

// What a status read at tNs returns for DCD.
bool PortReadDcd(const PortLink& port, const Board& board, long long tNs);

#endif
