// Random bytes on Linux and other POSIX systems: the kernel's generator, read
// from /dev/urandom.
#include "random.h"

#include <cstdio>

int RandomBytes(unsigned char* bytes, size_t count) {
    std::FILE* source = std::fopen("/dev/urandom", "rb");
    if (source == nullptr) return 0;
    const size_t got = std::fread(bytes, 1, count, source);
    std::fclose(source);
    return got == count ? 1 : 0;
}
