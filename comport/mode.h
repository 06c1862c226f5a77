// The mode string of a POSIX port: a device path, then optionally ':' and
// the line settings, "/dev/ttyUSB0:9600,n,8,1". Pure functions, for the
// POSIX backend and for the tests and the fuzz target that call them
// directly; Windows hands the whole string to its driver instead.
#ifndef SERIO8_COMPORT_MODE_H
#define SERIO8_COMPORT_MODE_H

#include <cstddef>
#include <cstdint>

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OneAndHalf, Two };

struct LineSettings {
    uint32_t baud;       // 1 .. 2147483647; whether the driver takes it is the driver's
    Parity parity;
    int dataBits;        // 5 .. 8
    StopBits stopBits;   // OneAndHalf only with 5 data bits
};

// The device is the first deviceLength bytes of the mode string; settings
// points into it just after the ':' that ends the device, or is nullptr
// when the string names a device alone. Device paths may hold ':' (udev's
// by-path names do, "pci-0000:00:14.0-usb-0:2:1.0-port0"), so only the last
// ':' can divide, and only when what follows it holds a ',', as settings
// always do and those names never do after their last ':'. Text after that
// ':' which the grammar then refuses is still meant as settings: a mistyped
// baud must not turn into a search for a device of that name.
struct ModeParts {
    size_t deviceLength;
    const char* settings;
};
ModeParts SplitMode(const char* mode);

// BAUD,PARITY,DATA,STOP exactly, nothing before or after: BAUD in decimal
// digits; PARITY one of n, o, e, m, s (either case); DATA 5, 6, 7 or 8; STOP
// 1, 1.5 or 2. The hardware makes 1.5 stop bits only out of "two" with
// 5-bit characters, so 1.5 with more data bits is refused. Returns false,
// settings unchanged, for anything else.
bool ParseLineSettings(const char* text, LineSettings& settings);

#endif
