// Why a port did not open, a server could not bind, a token file could not
// be read: each cause with its words and what to do.
#include "options.h"
#include "why.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// ---- Why a port did not open, and other refusals -------------------------------

// Each code a failed open leaves, on the platform that leaves it.
TEST(CtlWhy, EachCodeHasItsCause) {
    // codes names the numbering a code belongs to, because one number means different things in
    // each. 13 is EACCES as errno but ERROR_INVALID_DATA from Windows, and there it is expected to
    // give CauseOther.
    const struct {
        int codes;
        long code;
        int cause;
        const char* what;
    } cases[] = {
        {CodesErrno, ENOENT, CauseMissing, "ENOENT"},
        {CodesErrno, ENOTDIR, CauseMissing, "ENOTDIR: a path through a file"},
        {CodesErrno, EACCES, CauseDenied, "EACCES"},
        {CodesErrno, EPERM, CauseDenied, "EPERM"},
        {CodesErrno, EBUSY, CauseHeld, "EBUSY: another's TIOCEXCL"},
        {CodesErrno, EWOULDBLOCK, CauseHeld, "EWOULDBLOCK: another's flock"},
        {CodesErrno, ENOTTY, CauseNotSerial, "ENOTTY: a file, /dev/null"},
        {CodesErrno, EISDIR, CauseNotSerial, "EISDIR"},
        {CodesErrno, EIO, CauseGone, "EIO: an adapter pulled, a ttyS without a UART"},
        {CodesErrno, ENODEV, CauseGone, "ENODEV"},
        {CodesErrno, ENXIO, CauseGone, "ENXIO"},
        {CodesErrno, EMFILE, CauseOther, "EMFILE"},
        {CodesErrno, 0, CauseOther, "no code at all"},
        {CodesWindows, 2, CauseMissing, "ERROR_FILE_NOT_FOUND"},
        {CodesWindows, 3, CauseMissing, "ERROR_PATH_NOT_FOUND"},
        {CodesWindows, 5, CauseHeld, "ERROR_ACCESS_DENIED: a port another program has open"},
        {CodesWindows, 32, CauseHeld, "ERROR_SHARING_VIOLATION"},
        {CodesWindows, 31, CauseGone, "ERROR_GEN_FAILURE"},
        {CodesWindows, 1167, CauseGone, "ERROR_DEVICE_NOT_CONNECTED"},
        {CodesWindows, 13, CauseOther, "ERROR_INVALID_DATA, EACCES's number"},
        {CodesWindows, 87, CauseOther, "ERROR_INVALID_PARAMETER"},
    };
    for (const auto& c : cases) {
        // Windows' access-denied, code 5, is expected to mean held, while errno's EACCES and EPERM
        // mean denied. Codes with no listed cause, such as EMFILE and 0, give CauseOther.
        EXPECT_EQ(OpenCauseOf(c.codes, c.code), c.cause) << c.what << " (" << c.code << ")";
    }
    // Ties each platform's text to its numbering: PosixText reads codes as errno, WindowsText as
    // last-error codes.
    EXPECT_EQ(OpenCauseOf(PosixText.openCodes, ENOENT), CauseMissing) << "POSIX's text reads errno";
    EXPECT_EQ(OpenCauseOf(WindowsText.openCodes, 5), CauseHeld) << "Windows' reads the last-error code";
}

// Each cause says what went wrong and what to do, with what the platform
// found out and without.
TEST(CtlWhy, EachCauseSaysWhatWentWrongAndWhatToDo) {
    // detail is whatever the platform found out. An empty one changes the sentence rather than
    // just dropping the parenthesis, as the CauseMissing pair shows.
    const struct {
        int cause;
        const char* detail;
        const char* expected;
    } cases[] = {
        {CauseMissing, "/dev/serial/by-id/usb-X-if00-port0, /dev/ttyS0",
         "/dev/ttyUSB9 cannot be opened: there is no such device; the serial ports here: "
         "/dev/serial/by-id/usb-X-if00-port0, /dev/ttyS0"},
        {CauseMissing, "",
         "/dev/ttyUSB9 cannot be opened: there is no such device, and this machine shows no serial port: plug the "
         "adapter in, then see serio8ctl --list"},
        {CauseDenied, "dialout",
         "/dev/ttyUSB9 cannot be opened: this user may not use it, the group dialout may: sudo usermod -aG dialout "
         "$USER, then log in again"},
        {CauseDenied, "",
         "/dev/ttyUSB9 cannot be opened: this user may not use it: ask for access to it (ls -l shows its owner and "
         "group)"},
        {CauseHeld, "PID 4242 minicom",
         "/dev/ttyUSB9 cannot be opened: another program holds it (PID 4242 minicom): end that program, then try "
         "again"},
        {CauseHeld, "", "/dev/ttyUSB9 cannot be opened: another program holds it: end that program, then try again"},
        {CauseNotSerial, "a directory",
         "/dev/ttyUSB9 cannot be opened: it is no serial port (a directory): name one, serio8ctl --list shows them"},
        {CauseGone, "",
         "/dev/ttyUSB9 cannot be opened: the device does not answer (adapter pulled, or no hardware behind the "
         "name): plug the adapter in again, then see serio8ctl --list"},
        {CauseOther, "Too many open files",
         "/dev/ttyUSB9 cannot be opened: Too many open files; serio8ctl --list shows the serial ports here"},
        {CauseOther, "",
         "/dev/ttyUSB9 cannot be opened: the system refused it; serio8ctl --list shows the serial ports here"},
    };
    for (const auto& c : cases) {
        char text[WhySize];
        // Writes the text into text and returns how many characters it wrote.
        const int length = DescribeOpenFailure(c.cause, "/dev/ttyUSB9", c.detail, text, sizeof text);
        EXPECT_STREQ(text, c.expected);
        // For a text that fits, the return equals its full length.
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.expected)));
    }
    char shortText[16];
    // With 16 bytes, 15 characters and the terminator fit. The return is the 15 written, not the
    // length the whole text would need.
    EXPECT_EQ(DescribeOpenFailure(CauseHeld, "/dev/ttyUSB9", "", shortText, sizeof shortText), 15);
    EXPECT_STREQ(shortText, "/dev/ttyUSB9 ca") << "cut at the room there is";
}

// One call takes both errno and Winsock numbers: 10013, 10048 and 10049 go with EACCES, EADDRINUSE
// and EADDRNOTAVAIL, though EACCES and WSAEACCES get different advice. 0 and ENOMEM fall back to a
// general refusal.
TEST(CtlWhy, EachBindRefusalSaysWhy) {
    const struct {
        int code;
        const char* part;
        const char* what;
    } cases[] = {
        {EACCES, "ports below 1024 need root or the capability CAP_NET_BIND_SERVICE", "EACCES"},
        {10013, "Windows keeps the port", "WSAEACCES"},
        {EADDRINUSE, "another program listens on the port", "EADDRINUSE"},
        {10048, "another program listens on the port", "WSAEADDRINUSE"},
        {EADDRNOTAVAIL, "none of this machine's", "EADDRNOTAVAIL"},
        {10049, "none of this machine's", "WSAEADDRNOTAVAIL"},
        {0, "the system refused the address", "no code"},
        {ENOMEM, "the system refused the address", "ENOMEM"},
    };
    for (const auto& c : cases) {
        const std::string got = BindFailureText(c.code);
        // Only a fragment of the text is required, so the wording around it may change.
        EXPECT_NE(got.find(c.part), std::string::npos) << c.what << ": got " << got << ", expected " << c.part;
    }
}

TEST(CtlWhy, ATokenFileThatCannotBeReadSaysWhy) {
    char text[512];
    TokenFileFailure("/etc/serio8/token", ENOENT, text, sizeof text);
    // strerror is asked at run time because its wording differs between C libraries.
    const std::string expected =
        "--token-file /etc/serio8/token cannot be read: " + std::string(std::strerror(ENOENT)) + "; give a file";
    // Only the start is compared, since the text may go on.
    EXPECT_EQ(std::string(text).substr(0, expected.size()), expected) << text;
}

}  // namespace
