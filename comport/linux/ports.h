// The descriptors that ComOpen opened, with what POSIX keeps nowhere for a
// port: its five time-outs and the last reading of its error counters. A
// request goes only to a descriptor found here, so no handle that the
// library did not open (0, the user's terminal, among them) ever reaches the
// kernel. One mutex guards the table; it is held only to look up or change
// an entry, never across a request.
#ifndef SERIO8_COMPORT_LINUX_PORTS_H
#define SERIO8_COMPORT_LINUX_PORTS_H

#include <cstdint>

#include "backend.h"

// How many ports may be open at once; ComOpen refuses one more.
const int MaxOpenPorts = 64;

// Running counts of the line errors, as the kernel's TIOCGICOUNT gives them.
struct ErrorCounts {
    int frame;
    int overrun;
    int parity;
    int brk;
    int bufferOverrun;
};

// Adds a descriptor with the opening time-outs and no counts yet. false when
// the table is full.
bool PortAdd(int descriptor);

// Each gives false, touching nothing, for a descriptor not in the table.
bool PortRemove(int descriptor);
bool PortKnown(int descriptor);
bool PortTimeouts(int descriptor, Timeouts& timeouts);
bool PortSetTimeouts(int descriptor, const Timeouts& timeouts);
// Stores `now` as the last reading, each count only where it is further on
// than the one stored (another thread's query may have stored a later
// reading meanwhile); `before` gets what was stored, and `hadBefore` whether
// there was anything.
bool PortSwapCounts(int descriptor, const ErrorCounts& now, ErrorCounts& before, bool& hadBefore);

#endif
