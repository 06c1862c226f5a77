// Why something serio8ctl needs was refused, in words that say what to do:
// a port that did not open, an address --serve cannot take, a token file
// that cannot be read. The causes come from the system's own code for the
// refusal (errno, Windows' last-error or socket code), read right after it;
// the words are here for both platforms, so that the unit tests prove both.
#ifndef SERIO8_CTL_WHY_H
#define SERIO8_CTL_WHY_H

// Why a port did not open.
enum OpenCause {
    CauseOther,      // a code no row names: the system's own words
    CauseMissing,    // no such device or port
    CauseDenied,     // this user may not open it
    CauseHeld,       // another program has it
    CauseNotSerial,  // a directory, a plain file, a device that is no terminal
    CauseGone,       // the device does not answer: an adapter pulled
};

// Which codes a platform's failed open leaves (PlatformText::openCodes).
enum OpenCodes { CodesErrno, CodesWindows };

// The cause of the code `code` as the platform's `codes` leave it.
int OpenCauseOf(int codes, long code);

// Room for a detail and for a whole message.
const int DetailSize = 1024;
const int WhySize = 4096 + 2048;

// Writes "PORT cannot be opened: ..." for `cause` into `text` (cut at
// size - 1): what went wrong and what to do. `detail` is what the platform
// found out (platform.h, OpenFailureDetail), "" when nothing: the ports
// there are (missing), the device's group (denied), the program that holds
// it (held), what the path is (not serial), the system's words (other).
// Returns the length.
int DescribeOpenFailure(int cause, const char* port, const char* detail, char* text, int size);

// What --serve says when the address cannot be bound, from bind()'s errno
// or, on Windows, WSAGetLastError(): why, and what to do. Never null.
const char* BindFailureText(int code);

// Writes "--token-file PATH cannot be read: REASON; ..." into `text` (cut at
// size - 1) for the errno that opening or reading the file left. Returns
// the length.
int TokenFileFailure(const char* path, int code, char* text, int size);

#endif
