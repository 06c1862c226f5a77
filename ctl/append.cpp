// Appending to a text in a buffer of fixed size.
#include "append.h"

#include <algorithm>
#include <cstdio>

int Append(char* text, int size, int used, const char* part) {
    if (used >= size - 1) return used;
    const int wrote = std::snprintf(text + used, static_cast<size_t>(size - used), "%s", part);
    return wrote < 0 ? used : std::min(used + wrote, size - 1);
}
