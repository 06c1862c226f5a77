// Conversions between the library's terms and the communications API's.
// Kernel handles fit in 32 bits on 64-bit Windows too, so a port handle
// survives the round trip; going through intptr_t sign-extends, which keeps
// -1 equal to INVALID_HANDLE_VALUE in both directions.
#ifndef SERIO8_COMPORT_WINDOWS_SYSTEM_H
#define SERIO8_COMPORT_WINDOWS_SYSTEM_H

#include <windows.h>

#include <cstdint>

#include "backend.h"

inline HANDLE ToSystemHandle(int32_t handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}

inline int32_t FromSystemHandle(HANDLE handle) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(handle));
}

// The record holds its fields in an order of its own: each multiplier before
// its constant.
inline COMMTIMEOUTS ToCommTimeouts(const Timeouts& t) {
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = t.readInterval;
    timeouts.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
    timeouts.ReadTotalTimeoutConstant = t.readTotalConstant;
    timeouts.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
    timeouts.WriteTotalTimeoutConstant = t.writeTotalConstant;
    return timeouts;
}

#endif
