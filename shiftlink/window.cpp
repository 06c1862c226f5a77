// The window program's exchange, over its three values (app/globals.cpp).
// A file of its own: a program that links shiftlink for ShiftExchangeWith
// alone (serio8ctl, the tests, the benchmarks) never takes this object, and
// so needs none of those values.
#include "shiftlink.h"

int32_t ShiftExchange() {
    ShiftExchangeWith({&ShiftComLines, PortHandle}, OutputByte, &ShiftProgramWaits, DelayMicroseconds, &InputByte);
    return 0;
}
