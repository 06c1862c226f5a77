// The listening socket on Linux and other POSIX systems: SO_REUSEADDR alone
// lets a server start again at once on the port its last run used (whose
// connections wait out TIME_WAIT), and still refuses one that is listening.
#include "listen.h"

#include <sys/socket.h>

void ListenAlone(std::uintptr_t socket) {
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
