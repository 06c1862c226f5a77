// The listening socket of --serve: one server to a port. One file per
// platform (listen_windows.cpp, listen_posix.cpp), chosen in
// ctl/CMakeLists.txt.
#ifndef SERIO8_CTL_LISTEN_H
#define SERIO8_CTL_LISTEN_H

#include <cstdint>

// Sets the options of SOCKET (a SOCKET on Windows, a descriptor elsewhere)
// before it is bound, in place of cpp-httplib's, so that binding fails while
// another socket listens on the same address and port, and succeeds at once
// after a server on it has ended. cpp-httplib's own choice lets a second
// server bind there (SO_REUSEPORT on Linux, SO_REUSEADDR on Windows), and the
// system then hands the connections to either, each serving its own board.
void ListenAlone(std::uintptr_t socket);

#endif
