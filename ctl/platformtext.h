// What serio8ctl takes and says differently on each platform: how a port is
// named, which codes say why it did not open, what stops a run and where
// the table of ports is. Both tables are plain data, built everywhere so that the unit tests
// prove both; the platform's console file says which one applies
// (console.h).
#ifndef SERIO8_CTL_PLATFORMTEXT_H
#define SERIO8_CTL_PLATFORMTEXT_H

// Room for a port's name: a device path as long as Linux's PATH_MAX.
const int PortNameSize = 4096;

struct PlatformText {
    // Writes the name the library opens for the command line's `text` into
    // `name` (e.g. "com3" gives "Com3"). Returns 1, or 0 when `text` names
    // no port of this platform.
    int (*portName)(const char* text, char* name, int size);
    const char* portForm;    // what a port name looks like, for messages
    const char* portLines;   // the usage text: the rest of the line that starts
                             // "...from the command line. ", and the port's form
    int openCodes;           // what a failed open leaves to say why (why.h, OpenCodes)
    const char* stopLines;   // the usage text: what ends a run early
    const char* portsDoc;    // where the table of ports is, for the verdicts' advice
    const char* portsLines;  // the usage text's last lines: that table, and more
};

// Com1 to Com255, as Windows names its serial ports.
extern const PlatformText WindowsText;
// A device path, as POSIX systems name them (Linux: /dev/ttyUSB0, and udev's
// stable names, some of which hold ':').
extern const PlatformText PosixText;

#endif
