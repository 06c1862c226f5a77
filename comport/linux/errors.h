// Line errors on POSIX: the kernel keeps running counts of them
// (TIOCGICOUNT); an error since the last query is a count that moved.
#ifndef SERIO8_COMPORT_LINUX_ERRORS_H
#define SERIO8_COMPORT_LINUX_ERRORS_H

#include <cstdint>

#include "ports.h"

// One reading. false when the driver keeps no counts (pseudo-terminals,
// some USB adapters) or refused.
bool ReadErrorCounts(int descriptor, ErrorCounts& counts);

// The LineError bits of the counts that moved on from `before` to `now`.
// A count behind `before` moved nothing: it is an older reading, one that
// another thread took before the query that stored `before`.
uint32_t ErrorsBetween(const ErrorCounts& before, const ErrorCounts& now);

// Each count of the two readings that is further on: what a query stores,
// so that an older reading never brings back errors already reported.
ErrorCounts LaterCounts(const ErrorCounts& a, const ErrorCounts& b);

#endif
