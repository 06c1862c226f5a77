// Opening the board's port: the one way every program and tool opens it.
#include "shiftlink.h"

#include "comport.h"

#include <cstdio>

int32_t ShiftOpen(const char* name, char* mode, int32_t size) {
    // Names are at most "Com255"; the longest mode string has 17 characters.
    char built[32];
    std::snprintf(built, sizeof built, "%s:9600,n,8,1", name);
    if (mode != nullptr && size > 0) std::snprintf(mode, static_cast<size_t>(size), "%s", built);
    // No handshake leaves RTS to the exchange; 0, 0 keeps the driver's queues.
    const int32_t port = ComOpen(built, HandshakeNone, 0, 0);
    // Applying the settings raises DTR. Left on, the first exchange's first
    // clock pulse would have no rising edge: D0 would never reach the 4094,
    // whose outputs would show a wrong byte until the next exchange, and every
    // input bit would come in one place late. With DTR off the first exchange
    // after an open is like every other.
    if (port > 0) ComSetDTR(port, 0);
    return port;
}
