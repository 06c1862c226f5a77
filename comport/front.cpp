// The operations as the caller sees them: the argument rules, the handle -1,
// the handshake presets, the exact 1 of a sensed line and the line-status
// word, the same on every platform. The requests are the backend's.
#include "backend.h"
#include "comport.h"

namespace {

// The presets, indexed by their selector.
const HandshakePreset HandshakePresets[] = {
    {true, RtsControl::Free, false, false},       // HandshakeNone: RTS is the caller's to switch
    {true, RtsControl::HeldOn, false, false},     // HandshakeRtsOn
    {true, RtsControl::Handshake, true, false},   // HandshakeRtsCts
    {false, RtsControl::Free, false, true},       // HandshakeXonXoff: RTS and CTS as built
};
const int32_t PresetCount = static_cast<int32_t>(sizeof HandshakePresets / sizeof HandshakePresets[0]);

// The errors that the line-status word reports, at their own places.
const uint32_t ReportedErrors = ErrorQueueOverflow | ErrorOverrun | ErrorParity | ErrorFrame | ErrorBreak;
const uint32_t HoldBits = HoldCts | HoldDsr | HoldDcd | HoldXoffReceived | HoldXoffSent;
// The holds follow from 0x0080 up, in their own order.
const int HoldShift = 7;

// The answer is 1, not the bit's own value.
int32_t SenseLine(int32_t handle, uint32_t line) {
    if (handle == NoPortHandle) return 0;
    uint32_t lines = 0;
    if (!BackendModemLines(handle, lines)) return 0;
    return (lines & line) != 0 ? 1 : 0;
}

int32_t SwitchLine(int32_t handle, OutputLine line, int32_t state) {
    if (handle == NoPortHandle) return 0;
    return BackendSwitch(handle, line, state != 0);
}

// A negative length would reach the driver as a count of gigabytes.
bool UsableBlock(const void* buffer, int32_t length) { return length >= 0 && (buffer != nullptr || length == 0); }

}  // namespace

int32_t COMPORT_CALL ComOpen(const char* mode, int32_t handshake, int32_t rxQueue, int32_t txQueue) {
    if (mode == nullptr) return 0;
    const HandshakePreset* preset =
        handshake >= 0 && handshake < PresetCount ? &HandshakePresets[handshake] : nullptr;
    return BackendOpen(mode, preset, rxQueue, txQueue);
}

int32_t COMPORT_CALL ComClose(int32_t handle) { return BackendClose(handle); }

int32_t COMPORT_CALL ComSetDTR(int32_t handle, int32_t state) { return SwitchLine(handle, OutputLine::Dtr, state); }
int32_t COMPORT_CALL ComSetRTS(int32_t handle, int32_t state) { return SwitchLine(handle, OutputLine::Rts, state); }
int32_t COMPORT_CALL ComSetTXD(int32_t handle, int32_t state) { return SwitchLine(handle, OutputLine::Txd, state); }

int32_t COMPORT_CALL ComGetCTS(int32_t handle) { return SenseLine(handle, LineCts); }
int32_t COMPORT_CALL ComGetDSR(int32_t handle) { return SenseLine(handle, LineDsr); }
int32_t COMPORT_CALL ComGetRI(int32_t handle) { return SenseLine(handle, LineRi); }
int32_t COMPORT_CALL ComGetDCD(int32_t handle) { return SenseLine(handle, LineDcd); }

int32_t COMPORT_CALL ComSetTimeouts(int32_t handle, int32_t readInterval, int32_t readTotalConstant,
                                    int32_t readTotalMultiplier, int32_t writeTotalConstant,
                                    int32_t writeTotalMultiplier) {
    if (handle == NoPortHandle) return 0;
    const Timeouts timeouts = {static_cast<uint32_t>(readInterval), static_cast<uint32_t>(readTotalConstant),
                               static_cast<uint32_t>(readTotalMultiplier), static_cast<uint32_t>(writeTotalConstant),
                               static_cast<uint32_t>(writeTotalMultiplier)};
    return BackendSetTimeouts(handle, timeouts);
}

int32_t COMPORT_CALL ComWrite(int32_t handle, const void* buffer, int32_t length) {
    if (handle == NoPortHandle || !UsableBlock(buffer, length)) return 0;
    return BackendWrite(handle, buffer, length) ? 1 : 0;
}

int32_t COMPORT_CALL ComRead(int32_t handle, void* buffer, int32_t length) {
    if (handle == NoPortHandle || !UsableBlock(buffer, length)) return 0;
    return BackendRead(handle, buffer, length);
}

int32_t COMPORT_CALL ComInQueue(int32_t handle) {
    PortStatus status;
    if (handle == NoPortHandle || !BackendStatus(handle, status)) return 0;
    return static_cast<int32_t>(status.inQueue);
}

int32_t COMPORT_CALL ComOutQueue(int32_t handle) {
    PortStatus status;
    if (handle == NoPortHandle || !BackendStatus(handle, status)) return 0;
    return static_cast<int32_t>(status.outQueue);
}

int32_t COMPORT_CALL ComSetXonXoffChars(int32_t handle, int32_t xonChar, int32_t xoffChar) {
    if (handle == NoPortHandle) return 0;
    return BackendSetXonXoffChars(handle, static_cast<uint8_t>(xonChar & 0xFF), static_cast<uint8_t>(xoffChar & 0xFF));
}

int32_t COMPORT_CALL ComLineStatus(int32_t handle) {
    PortStatus status;
    if (handle == NoPortHandle || !BackendStatus(handle, status)) return 0;
    return static_cast<int32_t>((status.errors & ReportedErrors) | (status.holds & HoldBits) << HoldShift);
}
