// Random bytes from the system's cryptographic source, for --serve's token.
// One file per platform (random_windows.cpp, random_posix.cpp), chosen in
// ctl/CMakeLists.txt.
#ifndef SERIO8_CTL_RANDOM_H
#define SERIO8_CTL_RANDOM_H

#include <cstddef>

// Fills `bytes` with `count` random bytes. Returns 1, or 0 when the source
// failed (the bytes are then not to be used).
int RandomBytes(unsigned char* bytes, size_t count);

#endif
