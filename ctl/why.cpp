// The causes of a refusal and their words (why.h).
#include "why.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Windows' last-error codes that CreateFileA leaves for a port (winerror.h),
// named here: this file builds on every platform, without <windows.h>.
const long WindowsFileNotFound = 2;          // ERROR_FILE_NOT_FOUND: no such ComN
const long WindowsPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
const long WindowsAccessDenied = 5;          // ERROR_ACCESS_DENIED: a port is never the user's to be refused;
                                             // another program has it open
const long WindowsNotReady = 21;             // ERROR_NOT_READY
const long WindowsGenFailure = 31;           // ERROR_GEN_FAILURE: an adapter pulled
const long WindowsSharingViolation = 32;     // ERROR_SHARING_VIOLATION
const long WindowsDevNotExist = 55;          // ERROR_DEV_NOT_EXIST
const long WindowsInvalidName = 123;         // ERROR_INVALID_NAME
const long WindowsNoSuchDevice = 433;        // ERROR_NO_SUCH_DEVICE
const long WindowsDeviceNotConnected = 1167; // ERROR_DEVICE_NOT_CONNECTED

const int CodesPerPlatform = 4;  // 0 ends a list early

// Each cause: the codes that mean it on each platform (indexed by
// OpenCodes), and its words after "PORT cannot be opened: " with what the
// platform found out (each %s is the detail) and without.
struct CauseRow {
    int cause;
    long codes[2][CodesPerPlatform];
    const char* known;
    const char* unknown;
};

const CauseRow CauseRows[] = {
    {CauseMissing,
     {{ENOENT, ENOTDIR, ENAMETOOLONG, 0},
      {WindowsFileNotFound, WindowsPathNotFound, WindowsInvalidName, WindowsNoSuchDevice}},
     "there is no such device; the serial ports here: %s",
     "there is no such device, and this machine shows no serial port: plug the adapter in, then see "
     "serio8ctl --list"},
    {CauseDenied,
     {{EACCES, EPERM, EROFS, 0}, {0}},
     "this user may not use it, the group %s may: sudo usermod -aG %s $USER, then log in again",
     "this user may not use it: ask for access to it (ls -l shows its owner and group)"},
    // A port that another program holds: open() refuses it for TIOCEXCL,
    // flock() for another's lock.
    {CauseHeld,
     {{EBUSY, EWOULDBLOCK, EAGAIN, 0}, {WindowsAccessDenied, WindowsSharingViolation, 0}},
     "another program holds it (%s): end that program, then try again",
     "another program holds it: end that program, then try again"},
    // open() of a directory; the terminal test of a file, or of a device
    // that is no terminal (/dev/null).
    {CauseNotSerial,
     {{ENOTTY, EISDIR, EINVAL, 0}, {0}},
     "it is no serial port (%s): name one, serio8ctl --list shows them",
     "it is no serial port: name one, serio8ctl --list shows them"},
    {CauseGone,
     {{EIO, ENODEV, ENXIO, 0}, {WindowsGenFailure, WindowsDeviceNotConnected, WindowsNotReady, WindowsDevNotExist}},
     "the device does not answer (%s): plug the adapter in again, then see serio8ctl --list",
     "the device does not answer (adapter pulled, or no hardware behind the name): plug the adapter in "
     "again, then see serio8ctl --list"},
    // Last: what every code no row names comes to.
    {CauseOther, {{0}, {0}}, "%s; serio8ctl --list shows the serial ports here",
     "the system refused it; serio8ctl --list shows the serial ports here"},
};
const int CauseRowCount = static_cast<int>(sizeof CauseRows / sizeof CauseRows[0]);

const CauseRow& RowOf(int cause) {
    for (const CauseRow& row : CauseRows) {
        if (row.cause == cause) return row;
    }
    return CauseRows[CauseRowCount - 1];
}

// bind()'s refusals: errno on POSIX, WSAGetLastError() on Windows, whose
// socket codes (10000 and up) are apart from every errno value.
const long WindowsSocketAccess = 10013;        // WSAEACCES
const long WindowsSocketInUse = 10048;         // WSAEADDRINUSE
const long WindowsSocketNotAvailable = 10049;  // WSAEADDRNOTAVAIL

struct BindRow {
    long codes[2];
    const char* text;
};

const BindRow BindRows[] = {
    {{EACCES, 0},
     "ports below 1024 need root or the capability CAP_NET_BIND_SERVICE: take one from 1024 up, such as 8080"},
    {{WindowsSocketAccess, 0},
     "Windows keeps the port for itself or another program holds it alone: take another, such as 8080"},
    {{EADDRINUSE, WindowsSocketInUse},
     "another program listens on the port: take another, or 0 for any free one"},
    {{EADDRNOTAVAIL, WindowsSocketNotAvailable},
     "the address is none of this machine's: give one of its own, 127.0.0.1 for this machine alone, or "
     "0.0.0.0 for every network"},
};
const char BindOther[] = "the system refused the address: take another port, or 0 for any free one";

}  // namespace

int OpenCauseOf(int codes, long code) {
    if (code == 0 || (codes != CodesErrno && codes != CodesWindows)) return CauseOther;
    for (const CauseRow& row : CauseRows) {
        for (long known : row.codes[codes]) {
            if (known != 0 && known == code) return row.cause;
        }
    }
    return CauseOther;
}

int DescribeOpenFailure(int cause, const char* port, const char* detail, char* text, int size) {
    const CauseRow& row = RowOf(cause);
    const bool known = detail != nullptr && detail[0] != '\0';
    char words[WhySize];
    // Every %s of a row is the detail: the group's name is used twice.
    std::snprintf(words, sizeof words, known ? row.known : row.unknown, detail, detail);
    const int length = std::snprintf(text, static_cast<size_t>(size), "%s cannot be opened: %s", port, words);
    return length < 0 ? 0 : length >= size ? size - 1 : length;
}

const char* BindFailureText(int code) {
    for (const BindRow& row : BindRows) {
        if (code != 0 && (row.codes[0] == code || row.codes[1] == code)) return row.text;
    }
    return BindOther;
}

int TokenFileFailure(const char* path, int code, char* text, int size) {
    const int length = std::snprintf(text, static_cast<size_t>(size),
                                     "--token-file %s cannot be read: %s; give a file this user can read, the "
                                     "token on its first line",
                                     path, std::strerror(code));
    return length < 0 ? 0 : length >= size ? size - 1 : length;
}
