// Line errors on POSIX: the kernel keeps running counts of them
// (TIOCGICOUNT); an error since the last query is a count that moved.
#ifndef SERIO8_COMPORT_LINUX_ERRORS_H
#define SERIO8_COMPORT_LINUX_ERRORS_H

#include <cstdint>

#include "ports.h"

// One reading. false when the driver keeps no counts (pseudo-terminals,
// some USB adapters) or refused.
bool ReadErrorCounts(int descriptor, ErrorCounts& counts);

// The LineError bits of the counts that moved from `before` to `now`.
uint32_t ErrorsBetween(const ErrorCounts& before, const ErrorCounts& now);

#endif
