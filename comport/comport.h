// comport: a small serial-port library for Windows and Linux.
//
// Open a port from a mode string, switch its output lines (DTR, RTS, TXD) and
// sense its input lines (CTS, DSR, RI, DCD) as plain digital lines, or move
// blocks of serial data with time-outs, queue counts and a line-status word.
//
// Every operation is a free function over a port handle, the signed 32-bit
// value that ComOpen returns: on Windows the driver's handle, on Linux the
// file descriptor. Results are signed 32-bit integers and 0 always means
// "failed, no port, or the line is off". On/off arguments take 0 for off and
// any other value for on.
//
// The handle -1 stands for "no port": every operation but ComOpen and
// ComClose returns 0 at once for it, without asking the driver.
//   Windows: a handle of 0 (what a failed ComOpen leaves) is passed on and
//   refused by the driver, which also gives 0. All that describes an open
//   port lives in the driver; the library keeps no state of its own. It
//   never reads or resets the last-error code.
//   Linux: a request goes only to a descriptor that ComOpen opened and
//   ComClose has not closed. The library keeps a table of those (at most 64
//   open at once), guarded by a mutex, with what POSIX keeps nowhere for a
//   port: its five time-outs and the last reading of its error counters.
//   Every other handle - 0 (the standard input, which a program that polls
//   after a failed open would otherwise read), any handle <= 0, a descriptor
//   opened by someone else - is answered with 0 and no request at all, the
//   result Windows gives for 0. errno is read only to repeat a request that a
//   signal interrupted (EINTR) and is left as the failed request set it.
//   A handle closed by one thread while another still uses it is the
//   caller's race, as with any descriptor.
//
// The interface is plain C as well as C++: C linkage, <stdint.h> types, the
// handshake presets as an enum. Compiled in, it is the C++ library. Built as
// comport.dll (Windows) or libcomport.so.1 (Linux; soname with the major
// version) it exports these operations under their own names, undecorated
// and nothing else, for callers in other languages (comport/bindings/ has
// their declarations). On 32-bit Windows every operation is __stdcall
// (COMPORT_CALL), the convention that VBA's Declare and most foreign-function
// interfaces call; 64-bit Windows and Linux have only one convention.
//
// Typical use:
//     int32_t port = ComOpen("Com3:9600,n,8,1", HandshakeNone, 0, 0);           // Windows
//     int32_t port = ComOpen("/dev/ttyUSB0:9600,n,8,1", HandshakeNone, 0, 0);   // Linux
//     if (port > 0) { ComSetDTR(port, 1); int dcd = ComGetDCD(port); ComClose(port); }
//
// Threads:
//   Any operation may be called from any thread; calls on different ports
//   never wait for one another.
//   Windows: the port is opened for synchronous requests, which the system
//   carries out one at a time on a handle: a ComRead waiting out its
//   time-out holds a ComSetDTR on the same port until it returns.
//   Linux: the table of open ports is locked only to look a handle up or to
//   change its entry, never across a request or a wait, so a ComRead
//   waiting for data holds up no other call, on its own port either.
//   Everywhere: two threads reading (or writing) one port share its data in
//   no set order; each line change and each reading of the lines is whole.
//   A handle closed by one thread while another still uses it is the
//   caller's race (above).
//
// Versions:
//   Every operation here has been in the library since 1.0.0, its first
//   release: comport.dll, and libcomport.so.1 with its symbols at version
//   COMPORT_1. An operation added later says "Since 1.x" where it is
//   described; the major version, and with it the soname, changes only when
//   the meaning of an operation does.
#ifndef SERIO8_COMPORT_H
#define SERIO8_COMPORT_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define COMPORT_CALL __stdcall
#else
#define COMPORT_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Handshake presets for ComOpen. Any other value applies no preset.
// "As built": as the driver and the mode string left it on Windows; off on
// Linux, where opening with settings makes a line without flow control.
enum {
    HandshakeNone = 0,     // RTS off, free for ComSetRTS (Linux: no CRTSCTS), no CTS flow
    HandshakeRtsOn = 1,    // RTS held on, no CTS flow
    HandshakeRtsCts = 2,   // RTS/CTS hardware handshake (Linux: CRTSCTS)
    HandshakeXonXoff = 3,  // XON/XOFF both ways, DC1/DC3; RTS and CTS as built. Windows: limits from
                           // the receive-queue size; Linux (IXON | IXOFF, VSTART/VSTOP): termios has
                           // no XON/XOFF limits, the driver chooses them
};

// ---- Opening and closing -------------------------------------------------

// Opens the device that `mode` names for exclusive use, sets its line
// parameters, applies the `handshake` preset and sets the time-outs: read
// interval 100 ms, read 10 ms per byte + 100 ms, write 100 ms per byte +
// 10 ms. Returns the handle (> 0; never -1), or 0 when `mode` is NULL or the
// device cannot be opened (absent, already open, refused). A port whose
// settings were refused is still returned open, unconfigured: the caller
// must close it.
// After a 0 the reason is where the system keeps it, as the request that
// failed left it. Windows: CreateFileA's last-error code (2 or 3 absent, 5
// or 32 held by another program, 31 or 1167 a device that does not answer);
// a NULL `mode` or a name too long leaves it untouched. Linux: errno, as
// open() left it (ENOENT, EACCES, EBUSY for a port another holds with
// TIOCEXCL, EISDIR, EIO...), ENOTTY for a file that is no terminal,
// EWOULDBLOCK for a port another holds with flock; and ENOENT for a path
// not starting with '/', ENAMETOOLONG for one as long as PATH_MAX, EMFILE
// when 64 ports are open; a NULL `mode` leaves it untouched.
//
// Windows: the device is named before the first ':' of `mode` (the whole
// string when it has none) and opened as "\\.\<name>" for synchronous use;
// a name longer than 7 characters gives 0. The whole of `mode` (e.g.
// "Com3:9600,n,8,1") goes to the driver's BuildCommDCBA for the settings.
// The driver's queues are sized when rxQueue > 0 and txQueue > 0. For
// HandshakeXonXoff, XonLim = rxQueue / 10 and XoffLim = (rxQueue / 10) * 7.
//
// Linux: `mode` is an absolute device path, optionally followed by ':' and
// the settings, "/dev/ttyUSB0:9600,n,8,1"; a name such as "Com3", or any
// path not starting with '/', gives 0. Paths may hold ':' (udev's
// /dev/serial/by-path/... names do), so the settings are what follows the
// last ':' when that text holds a ',', and otherwise the whole string is
// the path. The settings are BAUD,PARITY,DATA,STOP exactly: any baud rate
// the driver takes (the ones termios names through cfsetspeed, any other
// through Linux's termios2), parity n, e, o, m or s (either case), 5 to 8
// data bits, stop bits 1, 2, or 1.5 (with 5 data bits only, where the
// hardware makes 1.5 out of 2). Without settings the port keeps its speed
// and framing. Opening takes O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC; a
// descriptor that is no terminal is closed again (0). Exclusive: flock()
// (this library in any process) and TIOCEXCL (everyone but root); a second
// open of the same device gives 0. The kernel raises DTR and RTS inside
// open(), which nothing can prevent; both are dropped at once after it
// (HandshakeRtsOn and HandshakeRtsCts raise RTS again once the settings are
// in: with CRTSCTS the kernel moves RTS only to throttle). Configuring
// makes the line raw, CLOCAL, the receiver on, HUPCL off (closing leaves the
// lines as last set), then the settings and the preset. Settings the
// grammar refuses (text after the last ':' with a ',' that is not the form
// above) leave the port open, exclusive, its DTR and RTS dropped, its
// termios untouched, with the default time-outs, which live in the library;
// settings the driver refuses leave it open with what the driver took of
// them. The queue sizes are not used: POSIX cannot
// size the driver's queues. If descriptors 0, 1 or 2 are free (the process
// closed its standard streams) the port is moved to 3 or above, so that it
// never reads as "no port". 0 also when 64 ports are open already.
int32_t COMPORT_CALL ComOpen(const char* mode, int32_t handshake, int32_t rxQueue, int32_t txQueue);

// Closes the handle. Windows: whatever it is (no check for 0 or -1); returns
// the driver's non-zero success flag when it was closed, 0 otherwise;
// ComClose(0) returns 0 and does nothing. Linux: only a port that ComOpen
// opened, which is then always freed (even when a pulled adapter makes
// close() report an error); returns 1 then, else 0 without closing anything.
int32_t COMPORT_CALL ComClose(int32_t handle);

// ---- Control and status lines -------------------------------------------

// Switch an output line: DTR and RTS are asserted when on; TXD on holds the
// line in the break state (continuous space), off ends the break (the line
// rests at mark). Each is one request: Windows EscapeCommFunction; Linux
// TIOCMBIS/TIOCMBIC for DTR and RTS (never a read-modify-write, two transfers
// on many USB adapters), TIOCSBRK/TIOCCBRK for TXD (the kernel first waits
// for the transmit queue to drain). Return the driver's non-zero success
// flag (Linux: 1), or 0.
int32_t COMPORT_CALL ComSetDTR(int32_t handle, int32_t state);
int32_t COMPORT_CALL ComSetRTS(int32_t handle, int32_t state);
int32_t COMPORT_CALL ComSetTXD(int32_t handle, int32_t state);

// Sense an input line, each a fresh reading of the modem status
// (GetCommModemStatus; Linux TIOCMGET, RI being TIOCM_RNG and DCD TIOCM_CAR).
// Return exactly 1 when the line is on, 0 when it is off or the reading
// failed. On Linux a refused request (ENOTTY, EINVAL, EIO, ENODEV: no modem
// lines, a pulled adapter) gives 0 from every line operation.
int32_t COMPORT_CALL ComGetCTS(int32_t handle);
int32_t COMPORT_CALL ComGetDSR(int32_t handle);
int32_t COMPORT_CALL ComGetRI(int32_t handle);
int32_t COMPORT_CALL ComGetDCD(int32_t handle);

// ---- Serial data ---------------------------------------------------------
// examples/loopback.cpp is a complete program that sends a block and reads it
// back.

// Replaces all five time-outs at once, in milliseconds. Mind the order: each
// constant comes before its multiplier. A read ends when its total,
// readTotalConstant + readTotalMultiplier * length, has passed, or when
// readInterval passes between two bytes; a write ends after writeTotalConstant
// + writeTotalMultiplier * length. 0 switches a limit off. readInterval -1 with
// both read totals 0 makes a read return at once with what is waiting.
// Interval -1 with multiplier -1 and a constant between 0 and -1 makes a read
// return as soon as any byte came, or after the constant. Values pass
// unchecked; ComSetTimeouts(h, 100, 100, 10, 10, 100) restores what ComOpen
// set. Returns the driver's non-zero success flag (Linux: 1), or 0.
// Linux: the library keeps the values and waits with poll() on the
// non-blocking descriptor, with the same meaning (termios' VMIN/VTIME cannot:
// tenths of a second, at most 25.5 s, and ignored without blocking).
int32_t COMPORT_CALL ComSetTimeouts(int32_t handle, int32_t readInterval, int32_t readTotalConstant,
                                    int32_t readTotalMultiplier, int32_t writeTotalConstant,
                                    int32_t writeTotalMultiplier);

// Writes `length` bytes from `buffer`. Returns 1 only when all of them left
// before the write time-out (an empty block counts); 0 for a short or refused
// write, a negative `length`, or a NULL `buffer` with a positive `length`.
// How many bytes of a short write left is not reported; nothing is retried.
int32_t COMPORT_CALL ComWrite(int32_t handle, const void* buffer, int32_t length);

// Reads up to `length` bytes into `buffer`; bytes that did not arrive before
// the read time-out leave their places in `buffer` untouched. Returns the
// driver's non-zero success flag even when fewer bytes, or none, arrived: it
// does not say how many came (ask ComInQueue first, or compare contents).
// 0 when the read was refused (Linux: also when the line hung up), for a
// negative `length`, or a NULL `buffer` with a positive `length`.
int32_t COMPORT_CALL ComRead(int32_t handle, void* buffer, int32_t length);

// Byte counts of the receive queue (received, not yet read) and of the
// transmit queue (not yet sent); 0 also when the query was refused. Like
// ComLineStatus they collect and clear the port's pending line errors, so an
// error seen here is not reported by the next ComLineStatus. Linux: TIOCINQ
// and TIOCOUTQ; on USB adapters the transmit count is only what the kernel
// still holds.
int32_t COMPORT_CALL ComInQueue(int32_t handle);
int32_t COMPORT_CALL ComOutQueue(int32_t handle);

// Sets the XON and XOFF characters to the low 8 bits of `xonChar` and
// `xoffChar` (Linux: VSTART and VSTOP) and changes nothing else: XON/XOFF
// flow control is neither switched on nor off (HandshakeXonXoff switches it
// on). Returns the driver's non-zero success flag (Linux: 1), or 0; when the
// port's settings could not be read, the port is left as it was.
int32_t COMPORT_CALL ComSetXonXoffChars(int32_t handle, int32_t xonChar, int32_t xoffChar);

// Collects and clears the port's line errors and reports them with the
// transmit hold flags as one word:
//   0x0001 receive queue overflow    0x0080 waiting for CTS
//   0x0002 character buffer overrun  0x0100 waiting for DSR
//   0x0004 parity error              0x0200 waiting for DCD
//   0x0008 framing error             0x0400 waiting: XOFF received
//   0x0010 break received            0x0800 waiting: XOFF sent
// No other bit is ever set: not 0x0020 or 0x0040 (a queue overflow sets
// 0x0001 only), no error above the break, and neither "end-of-file character
// received" nor "immediate character waiting" (COMSTAT's fEof, fTxim) shows.
// 0 when there is nothing to report or the query was refused.
// Linux: the errors come from the difference of two readings of the
// kernel's error counters (TIOCGICOUNT: buffer overrun 0x0001, overrun
// 0x0002, parity 0x0004, frame 0x0008, break 0x0010), the first taken by
// ComOpen, so that each is reported once, to whichever query collects it.
// Drivers without counters (pseudo-terminals, some USB adapters) report no
// error. The hold flags 0x0080 to 0x0800 are never set: POSIX has no request
// that tells whether output waits for CTS, DSR, DCD or an XOFF.
int32_t COMPORT_CALL ComLineStatus(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
