// The listening socket on Windows: no option at all, which is the point.
// Windows' default already refuses to bind an address and port that another
// socket listens on, and lets a server bind again at once after its last
// run. SO_REUSEADDR (cpp-httplib's choice) would let another socket take the
// port from a running server; SO_EXCLUSIVEADDRUSE would keep a restarted
// server out until the connections the last run closed had left TIME_WAIT.
#include "listen.h"

void ListenAlone(std::uintptr_t) {}
