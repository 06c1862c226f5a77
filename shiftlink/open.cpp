// Opening the board's port: the one way every program and tool opens it.
#include "shiftlink.h"

#include "comport.h"

#include <cerrno>
#include <cstdio>
#include <string>

int32_t ShiftOpen(const char* name, char* mode, int32_t size) {
    // A device path (POSIX) may be as long as the system allows, and may hold
    // ':' itself: the settings after the last ':' are what the library reads.
    int32_t port = 0;
    int refusal = 0;
    {
        const std::string built = std::string(name) + ":9600,n,8,1";
        if (mode != nullptr && size > 0) std::snprintf(mode, static_cast<size_t>(size), "%s", built.c_str());
        // No handshake leaves RTS to the exchange; 0, 0 keeps the driver's queues.
        port = ComOpen(built.c_str(), HandshakeNone, 0, 0);
        refusal = errno;
    }
    // Freeing the long name's memory must not cost the caller the reason of a
    // refusal (a short one, such as any Windows name, takes none).
    errno = refusal;
    // Applying the settings raises DTR. Left on, the first exchange's first
    // clock pulse would have no rising edge: D0 would never reach the 4094,
    // whose outputs would show a wrong byte until the next exchange, and every
    // input bit would come in one place late. With DTR off the first exchange
    // after an open is like every other.
    if (port > 0) ComSetDTR(port, 0);
    return port;
}
