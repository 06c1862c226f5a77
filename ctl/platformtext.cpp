// The two platforms' port names and words (platformtext.h).
#include "platformtext.h"

#include "options.h"
#include "why.h"

#include <cstdio>
#include <cstring>

namespace {

// "Com1".."Com255", in any case; opened as "ComN".
int ComName(const char* text, char* name, int size) {
    if (std::strlen(text) < 4) return 0;
    const char com[] = "com";
    for (int i = 0; i < 3; ++i) {
        if ((text[i] | 0x20) != com[i]) return 0;
    }
    const long number = DecimalNumber(text + 3, 1, 255);
    if (number < 0) return 0;
    std::snprintf(name, static_cast<size_t>(size), "Com%ld", number);
    return 1;
}

// An absolute path, taken as it is: the library opens only those (a name
// such as "ttyUSB0" would be looked for nowhere), and the device's own name
// may hold ':' and ','.
int DevicePath(const char* text, char* name, int size) {
    const size_t length = std::strlen(text);
    if (text[0] != '/' || length >= static_cast<size_t>(size)) return 0;
    std::memcpy(name, text, length + 1);
    return 1;
}

}  // namespace

const PlatformText WindowsText = {
    ComName,
    "Com1 to Com255",
    "PORT is Com1 to Com255.\n"
    "Bytes are two hex digits, D7 first.\n",
    CodesWindows,
    "Ctrl+C ends any command within a moment and closes the port; a self-test or\n"
    "probe so ended leaves the outputs as its last whole exchange set them.\n",
    "README.txt, \"Which serial ports work\"",
    "Which ports and adapters work: README.txt, \"Which serial ports work\" (the\n"
    "read-me that comes with serio8ctl).\n",
};

const PlatformText PosixText = {
    DevicePath,
    "a device such as /dev/ttyUSB0",
    "PORT is the serial\n"
    "device: /dev/ttyUSB0, /dev/ttyACM0, /dev/ttyS0, or better a name under\n"
    "/dev/serial/by-id/, which stays the same in any USB socket. Bytes are two hex\n"
    "digits, D7 first.\n",
    CodesErrno,
    "Ctrl+C, SIGTERM and a closed terminal (SIGHUP) end any command within a\n"
    "moment and close the port; a self-test or probe so ended leaves the outputs\n"
    "as its last whole exchange set them.\n",
    "/usr/share/doc/serio8ctl/ports.md",
    "Which ports and adapters work: /usr/share/doc/serio8ctl/ports.md; the port on\n"
    "Linux (the group dialout, stable names, the latency timer of FTDI adapters):\n"
    "/usr/share/doc/serio8ctl/linux.md; the page and API of --serve:\n"
    "/usr/share/doc/serio8ctl/panel.md (in the sources: docs/).\n",
};
