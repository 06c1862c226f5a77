// serio8ctl PORT --serve [ADDR:]PORT: the board as a page for browsers and a
// JSON API (docs/panel.md).
//
// The exchange loop (loop.h) owns the port; the server (httpserver.h) is one
// of its faces: its one thread reads the state the loop last published,
// and a write asks the loop for an exchange at once.
#ifndef SERIO8_CTL_SERVE_H
#define SERIO8_CTL_SERVE_H

#include "loop.h"
#include "options.h"

// Serves on `loop`, whose port the program has set up and opened, until
// --duration has passed or a stop is asked. The port is closed on return,
// before the server's connections are. Returns the exit code: ExitNoPort,
// without a word, when the first exchange is refused; ExitNoServer when the
// address cannot be bound, no usable token can be had or the listening
// socket fails; else ExitOk.
int Serve(const Options& options, ExchangeLoop& loop);

#endif
