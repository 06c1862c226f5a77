// The listening socket on Linux: SO_REUSEADDR alone lets a server start again
// at once on the port its last run used (whose closed connections wait out
// TIME_WAIT here), and still refuses a second server while one listens.
// cpp-httplib's own choice, SO_REUSEPORT, would let that second one in.
#include "listen.h"

#include <sys/socket.h>

void ListenAlone(std::uintptr_t socket) {
    int yes = 1;
    setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}
