// Opening, configuring and closing a port through the communications API.
#include "backend.h"
#include "system.h"

#include <cstring>

namespace {

// "\\.\" makes CreateFileA take the name as a device in the Win32 device
// namespace; without it only COM1..COM9 open, "COM10" and up are taken as file
// names.
const char DevicePrefix[] = "\\\\.\\";
const size_t DevicePrefixLength = sizeof DevicePrefix - 1;  // 4
const size_t MaxDeviceName = 7;                               // 4 + 7 + NUL = 12 bytes

// The device name is everything before the first ':'. Returns false when it
// does not fit the path buffer; the caller then opens nothing.
bool BuildDevicePath(const char* mode, char (&path)[DevicePrefixLength + MaxDeviceName + 1]) {
    size_t nameLength = 0;
    while (mode[nameLength] != '\0' && mode[nameLength] != ':') {
        if (++nameLength > MaxDeviceName) return false;
    }
    std::memset(path, 0, sizeof path);
    std::memcpy(path, DevicePrefix, DevicePrefixLength);
    std::memcpy(path + DevicePrefixLength, mode, nameLength);
    return true;
}

// The preset's RTS control as the block's field takes it.
const DWORD RtsControlField[] = {
    RTS_CONTROL_DISABLE,    // RtsControl::Free
    RTS_CONTROL_ENABLE,     // RtsControl::HeldOn
    RTS_CONTROL_HANDSHAKE,  // RtsControl::Handshake
};

// Each preset writes only its own fields; everything else in the block stays
// as the driver and the mode string left it.
void ApplyHandshake(DCB& dcb, const HandshakePreset& preset, int32_t rxQueue) {
    if (preset.setsRtsCts) {
        dcb.fRtsControl = RtsControlField[static_cast<int>(preset.rts)];
        dcb.fOutxCtsFlow = preset.ctsFlow ? 1 : 0;
    }
    if (preset.xonXoff) {
        dcb.fOutX = 1;
        dcb.fInX = 1;
        dcb.XonChar = 0x11;   // DC1
        dcb.XoffChar = 0x13;  // DC3
        // Divide first, then multiply: 995 gives 99 and 693. Each limit keeps
        // its low 16 bits, as the driver's WORD fields do.
        const int32_t tenth = rxQueue / 10;
        dcb.XonLim = static_cast<WORD>(static_cast<uint32_t>(tenth) & 0xFFFFu);
        dcb.XoffLim = static_cast<WORD>(static_cast<uint32_t>(tenth) * 7u & 0xFFFFu);
    }
}

}  // namespace

int32_t BackendOpen(const char* mode, const HandshakePreset* preset, int32_t rxQueue, int32_t txQueue) {
    char path[DevicePrefixLength + MaxDeviceName + 1];
    if (!BuildDevicePath(mode, path)) return 0;

    HANDLE system = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (system == INVALID_HANDLE_VALUE) return 0;
    const int32_t handle = FromSystemHandle(system);

    if (rxQueue > 0 && txQueue > 0) {
        SetupComm(system, static_cast<DWORD>(rxQueue), static_cast<DWORD>(txQueue));
    }

    // From here on every failure still returns the open handle: the caller
    // owns it and must close it, configured or not.
    DCB dcb;  // filled whole by GetCommState, the driver's own view of the port
    if (!GetCommState(system, &dcb)) return handle;
    if (!BuildCommDCBA(mode, &dcb)) return handle;
    if (preset != nullptr) ApplyHandshake(dcb, *preset, rxQueue);
    if (!SetCommState(system, &dcb)) return handle;

    COMMTIMEOUTS timeouts = ToCommTimeouts(OpeningTimeouts);
    SetCommTimeouts(system, &timeouts);
    return handle;
}

int32_t BackendClose(int32_t handle) { return CloseHandle(ToSystemHandle(handle)); }
