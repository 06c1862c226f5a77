// The serial ports of this machine as the platform knows them, and what it
// can find out about a port that did not open. One source file per
// platform, chosen in ctl/CMakeLists.txt: serialports_posix.cpp (Linux's
// sysfs and /proc), serialports_windows.cpp (the registry).
#ifndef SERIO8_CTL_SERIALPORTS_H
#define SERIO8_CTL_SERIALPORTS_H

// The code a failed open left, read before anything else can change it:
// errno (POSIX), the last-error code (Windows).
long LastOpenError();

// Writes what the platform finds out about `port`, which did not open for
// `cause` (why.h) with the code `code`, into `detail` (cut at size - 1); ""
// when it finds nothing. Missing: the names of the ports there are (Linux:
// the /dev/serial/by-id/ names first); denied: the group that may use the
// device; held: the programs that have it open, "PID 1234 name"; not
// serial: what the path is; other: the system's words for the code.
void OpenFailureDetail(int cause, long code, const char* port, char* detail, int size);

// Writes the serial ports of this machine into `text` (cut at size - 1),
// one a line: the name to use, then what the system tells of it (Linux:
// the /dev/serial/by-id/ name and the /dev node, the driver, and for a USB
// adapter its vendor:product, product and serial number; Windows: COMn and
// the driver's device). Returns how many. Linux reads them from
// $SERIO8_SYSFS_ROOT (default /sys) and names them under $SERIO8_DEV_ROOT
// (default /dev), so that a test can give a tree of its own.
int ListSerialPorts(char* text, int size);

// Room for the list.
const int PortListSize = 16384;

#endif
