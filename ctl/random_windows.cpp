// Random bytes on Windows: the C runtime's rand_s, which asks the system's
// generator (RtlGenRandom) and is in msvcrt.dll, which serio8ctl imports anyway.
#define _CRT_RAND_S
#include <stdlib.h>

#include "random.h"

int RandomBytes(unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; i += 4) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) return 0;
        for (size_t k = 0; k < 4 && i + k < count; ++k) bytes[i + k] = static_cast<unsigned char>(value >> (8 * k));
    }
    return 1;
}
