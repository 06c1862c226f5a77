// Boards simulated inside serio8ctl, named as ports: "sim:loopback" or
// "sim:HH", then faults after commas. The board is board/'s model with the
// port in front of it (board.h, port.h), moved by the same exchange as a
// real one through a table of lines (shiftlink.h), so that every command
// runs anywhere with no board, no port and nothing preloaded, and a fault
// the self-test names can be seen before a real board shows it.
//
//     sim:INPUTS[,OPTION]...
//     INPUTS   loopback (each output wired to the input of the same bit), or
//              HH, the inputs held at that byte
//     OPTION   stuck0=HH, stuck1=HH   outputs stuck at 0 or at 1
//              in-stuck0=HH, in-stuck1=HH   inputs stuck likewise
//              swap=N, in-swap=N      outputs (inputs) DN and DN+1 crossed, N 0..6
//              no-dcd                 the port's DCD pin not wired
//              no-break               a port that cannot hold TXD's break
//              rts-waits              a port that holds an RTS change until DTR changes
//              pulled                 the adapter pulled: every request refused
#ifndef SERIO8_CTL_SIM_H
#define SERIO8_CTL_SIM_H

#include "settings.h"
#include "shiftlink.h"

#include <cstdint>

// 1 when `text` names a simulated board (starts "sim:"), else 0.
int SimIsName(const char* text);

// Reads a "sim:" name into `settings` (the virtual board's, board/settings.h):
// the inputs, the faults and the port's behaviour. Returns 1, or 0 with a
// one-line reason, naming the forms it takes, in `error`.
int SimParse(const char* text, BoardSettings* settings, char* error, int size);

// The name of the n-th option (from 0) with its value's form, e.g.
// "stuck0=HH"; nullptr past the last.
const char* SimOptionForm(int n);

// Starts the board that `name` describes, its lines all off. Returns its
// handle for SimLines (> 0), or 0 when the name is none or four boards are
// running already.
int32_t SimOpen(const char* name);

// Ends the board; 1, or 0 for a handle that is not running.
int32_t SimClose(int32_t port);

// The lines of the running boards, by handle: a switch reaches the board
// through its port at the moment it is made (the steady clock), DCD is what
// the port reports of it then.
extern const ShiftLines SimLines;

#endif
