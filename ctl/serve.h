// serio8ctl PORT --serve [ADDR:]PORT: the board as a page for browsers and a
// JSON API (docs/panel.md).
//
// One owner of the port: the calling thread runs the exchange loop, one
// exchange per period, and is the only one that touches the port. The
// server's one thread (httpserver.h) only reads the state the loop last
// published and records the outputs wanted, which the next exchange sends;
// the loop tells it of each change, for the event streams.
#ifndef SERIO8_CTL_SERVE_H
#define SERIO8_CTL_SERVE_H

#include "options.h"

// The port as --serve reaches it: the same opening, exchange and stop flag as
// serio8ctl's other modes, handed over by the program's front end.
struct BoardLink {
    const char* portName;       // as the state names it, e.g. "Com3"
    int (*open)();              // opens the port again (after a refusal): 1 when open
    void (*close)();            // closes it; harmless when it is not open
    int (*exchange)(int output);  // sends the byte; the inputs read, or -1 when the port refused
    int (*stopAsked)();         // 1 once Ctrl+C (or the like) asked the program to end
};

// Serves until --duration has passed or a stop is asked. The port is open on
// entry and closed on return, before the server's connections are. Returns
// the exit code: ExitNoPort when the first exchange is refused, ExitNoServer
// when the address cannot be bound, no usable token can be had or the
// listening socket fails, else ExitOk.
int Serve(const Options& options, const BoardLink& board);

#endif
