// The listening socket on Windows: SO_EXCLUSIVEADDRUSE, with which no other
// socket binds the address and port. Windows refuses it on a socket that has
// SO_REUSEADDR, which would let another server take the port.
#include <winsock2.h>

#include "listen.h"

void ListenAlone(std::uintptr_t socket) {
    BOOL yes = TRUE;
    setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}
