// Serial data through the communications API: time-outs, block transfers,
// queues, XON/XOFF characters and line errors.
#include "backend.h"
#include "system.h"

#include <cstddef>

namespace {

// The driver's error mask and the errors the front reports.
struct ErrorBit {
    DWORD mask;
    uint32_t error;
};
const ErrorBit ErrorBits[] = {
    {CE_RXOVER, ErrorQueueOverflow}, {CE_OVERRUN, ErrorOverrun}, {CE_RXPARITY, ErrorParity},
    {CE_FRAME, ErrorFrame},          {CE_BREAK, ErrorBreak},
};

}  // namespace

int32_t BackendSetTimeouts(int32_t handle, const Timeouts& t) {
    COMMTIMEOUTS timeouts = ToCommTimeouts(t);
    return SetCommTimeouts(ToSystemHandle(handle), &timeouts);
}

bool BackendWrite(int32_t handle, const void* buffer, int32_t length) {
    DWORD written = 0;
    if (!WriteFile(ToSystemHandle(handle), buffer, static_cast<DWORD>(length), &written, nullptr)) return false;
    return written == static_cast<DWORD>(length);
}

int32_t BackendRead(int32_t handle, void* buffer, int32_t length) {
    DWORD read = 0;
    return ReadFile(ToSystemHandle(handle), buffer, static_cast<DWORD>(length), &read, nullptr);
}

// One ClearCommError. A COMSTAT that a failed query did not fill is never
// read: the caller learns of the failure and answers 0.
bool BackendStatus(int32_t handle, PortStatus& status) {
    DWORD errors = 0;
    COMSTAT stat = COMSTAT();
    if (!ClearCommError(ToSystemHandle(handle), &errors, &stat)) return false;
    status.errors = 0;
    for (const ErrorBit& bit : ErrorBits) {
        if ((errors & bit.mask) != 0) status.errors |= bit.error;
    }
    const DWORD holds[] = {stat.fCtsHold, stat.fDsrHold, stat.fRlsdHold, stat.fXoffHold, stat.fXoffSent};
    status.holds = 0;
    for (size_t i = 0; i < sizeof holds / sizeof holds[0]; ++i) {
        if (holds[i] != 0) status.holds |= 1u << i;
    }
    status.inQueue = stat.cbInQue;
    status.outQueue = stat.cbOutQue;
    return true;
}

int32_t BackendSetXonXoffChars(int32_t handle, uint8_t xonChar, uint8_t xoffChar) {
    DCB dcb;
    if (!GetCommState(ToSystemHandle(handle), &dcb)) return 0;
    dcb.XonChar = static_cast<char>(xonChar);
    dcb.XoffChar = static_cast<char>(xoffChar);
    return SetCommState(ToSystemHandle(handle), &dcb);
}
