// The POSIX library on real pseudo-terminals: bytes both ways, the
// time-outs with the expectations of the tests under Wine, queue counts, the
// settings as the kernel keeps them, exclusive use, the device names, and
// handles the library did not open. Timings are medians of three runs
// against the same bounds the Wine test gives, never a single duration.
#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "comport.h"
#include "pty.h"

namespace {

class PtyTest : public ::testing::Test {
protected:
    void SetUp() override {
        pty = OpenPty();
        ASSERT_GE(pty.master, 0);
    }
    void TearDown() override {
        if (port > 0) ComClose(port);
        ClosePty(pty);
    }
    // Opens the pty's port with these settings ("" for none).
    int32_t Open(const std::string& settings, int32_t handshake = HandshakeNone) {
        const std::string mode = settings.empty() ? pty.path : pty.path + ":" + settings;
        port = ComOpen(mode.c_str(), handshake, 0, 0);
        return port;
    }
    KernelSettings Settings() const { return ReadKernelSettings(pty.path); }
    Pty pty;
    int32_t port = 0;
};

std::string Bytes(size_t count) {
    std::string data;
    for (size_t i = 0; i < count; ++i) data += static_cast<char>(i & 0xFF);
    return data;
}

// ComInQueue, asked until it reaches `count`: bytes take a moment to cross.
int32_t WaitInQueue(int32_t port, int32_t count) {
    const double end = NowMs() + 3000;
    int32_t got = ComInQueue(port);
    while (got < count && NowMs() < end) {
        usleep(10000);
        got = ComInQueue(port);
    }
    return got;
}

// ---- Bytes and queues ----------------------------------------------------------

TEST_F(PtyTest, EveryByteValueCrossesBothWaysAndTheQueuesCountThem) {
    ASSERT_GT(Open("9600,n,8,1"), 0);
    const std::string block = Bytes(256);
    EXPECT_EQ(ComWrite(port, block.data(), 256), 1);
    EXPECT_EQ(Receive(pty.master, 256, 3000), block);
    EXPECT_EQ(ComOutQueue(port), 0);
    EXPECT_EQ(ComInQueue(port), 0);
    ASSERT_EQ(write(pty.master, block.data(), block.size()), 256);
    EXPECT_EQ(WaitInQueue(port, 256), 256);
    std::string in(256, '\xee');
    EXPECT_NE(ComRead(port, &in[0], 256), 0);
    EXPECT_EQ(in, block);
    EXPECT_EQ(ComInQueue(port), 0);
    EXPECT_EQ(ComLineStatus(port), 0) << "a pseudo-terminal keeps no error counts: nothing to report";
    EXPECT_EQ(ComWrite(port, nullptr, 0), 1) << "an empty block needs no buffer";
}

TEST_F(PtyTest, WithTheOtherEndGoneTransfersEndAtOnceWithZero) {
    // What a pulled adapter does to the data path: the line hangs up, and
    // every read and write is refused (EIO) instead of waiting its time-out.
    ASSERT_GT(Open("9600,n,8,1"), 0);
    ASSERT_NE(ComSetTimeouts(port, 0, 0, 0, 0, 0), 0) << "no time-out at all: only the refusal can end them";
    ClosePty(pty);
    char buffer[4];
    EXPECT_EQ(ComRead(port, buffer, 4), 0);
    EXPECT_EQ(ComWrite(port, "abcd", 4), 0);
    EXPECT_NE(ComClose(port), 0);
    port = 0;
}

// ---- Time-outs -----------------------------------------------------------------

// Three reads of 10 bytes when none arrive: the median in ms.
double MedianEmptyRead(int32_t port) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        char buffer[10];
        std::memset(buffer, 0xee, sizeof buffer);
        const double start = NowMs();
        EXPECT_NE(ComRead(port, buffer, 10), 0) << "a read with nothing to read succeeds";
        times.push_back(NowMs() - start);
        EXPECT_EQ(std::string(buffer, 10), std::string(10, '\xee')) << "and leaves the buffer alone";
    }
    return Median(times);
}

struct ReadTimeoutCase {
    const char* what;
    int32_t timeouts[5];  // as ComSetTimeouts takes them; interval -2: keep ComOpen's
    double low, high;     // bounds of the median, ms
};

TEST_F(PtyTest, AReadWithNothingToReadEndsOnItsTimeouts) {
    const ReadTimeoutCase cases[] = {
        {"ComOpen's, 10 * 10 + 100 ms", {-2, 0, 0, 0, 0}, 180, 1200},
        // Swapping constant and multiplier would give 50 + 10 * 200 = 2050 ms.
        {"no interval, 200 + 10 * 50 ms", {0, 200, 50, 10, 100}, 630, 1700},
        {"interval -1 and no totals: at once", {-1, 0, 0, 10, 100}, 0, 150},
        {"interval and multiplier -1: the constant when no byte comes", {-1, 300, -1, 10, 100}, 280, 1300},
    };
    ASSERT_GT(Open("9600,n,8,1"), 0);
    for (const ReadTimeoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t* t = c.timeouts;
        if (t[0] != -2) {
            ASSERT_NE(ComSetTimeouts(port, t[0], t[1], t[2], t[3], t[4]), 0);
        }
        const double median = MedianEmptyRead(port);
        EXPECT_GE(median, c.low);
        EXPECT_LE(median, c.high);
    }
}

TEST_F(PtyTest, AShortReadEndsOnTheIntervalWithWhatCame) {
    ASSERT_GT(Open("9600,n,8,1"), 0);
    ASSERT_EQ(write(pty.master, "hello", 5), 5);
    WaitInQueue(port, 5);
    std::string in(20, '\xee');
    const double start = NowMs();
    EXPECT_NE(ComRead(port, &in[0], 20), 0);
    const double ms = NowMs() - start;
    EXPECT_EQ(in, "hello" + std::string(15, '\xee'));
    EXPECT_LE(ms, 300 + 1000) << "within the total time-out";

    // Interval -1 with no totals takes what waits.
    ASSERT_NE(ComSetTimeouts(port, -1, 0, 0, 10, 100), 0);
    ASSERT_EQ(write(pty.master, "abc", 3), 3);
    WaitInQueue(port, 3);
    std::string some(8, '\xee');
    EXPECT_NE(ComRead(port, &some[0], 8), 0);
    EXPECT_EQ(some, "abc" + std::string(5, '\xee'));

    // Interval and multiplier -1: the first bytes end the read.
    ASSERT_NE(ComSetTimeouts(port, -1, 5000, -1, 10, 100), 0);
    ASSERT_EQ(write(pty.master, "xy", 2), 2);
    std::string first(8, '\xee');
    const double begin = NowMs();
    EXPECT_NE(ComRead(port, &first[0], 8), 0);
    EXPECT_LT(NowMs() - begin, 2500) << "did not wait for the constant";
    EXPECT_EQ(first.substr(0, 1), "x");
}

TEST_F(PtyTest, AWriteThatTheWriteTimeoutEndsGivesZero) {
    ASSERT_GT(Open("9600,n,8,1"), 0);
    // Nobody reads the other end: a big block fills the line's buffer.
    ASSERT_NE(ComSetTimeouts(port, 100, 100, 10, 300, 0), 0);
    const std::string block(32768, 'w');
    const double start = NowMs();
    EXPECT_EQ(ComWrite(port, block.data(), static_cast<int32_t>(block.size())), 0);
    const double ms = NowMs() - start;
    EXPECT_GE(ms, 250);
    EXPECT_LE(ms, 1500);
    const size_t left = Receive(pty.master, 1 << 20, 300).size();
    EXPECT_GT(left, 0u);
    EXPECT_LT(left, block.size()) << "only part of the block left";
    EXPECT_EQ(ComOutQueue(port), 0) << "once the other end has read everything";
}

// ---- Settings, presets and characters -------------------------------------------

TEST_F(PtyTest, SettingsPresetsAndCharactersReachTheKernel) {
    struct Case {
        const char* settings;
        int32_t handshake;
        speed_t baud;    // c_ospeed, the rate as a number
        bool twoStops;
        tcflag_t flow;   // CRTSCTS, and IXON | IXOFF in c_iflag
        bool xonXoff;
    };
    const Case cases[] = {
        {"9600,n,8,1", HandshakeNone, 9600, false, 0, false},
        {"19200,e,7,2", HandshakeRtsCts, 19200, true, CRTSCTS, false},
        {"2400,N,8,1", HandshakeXonXoff, 2400, false, 0, true},
        {"110,o,5,1.5", HandshakeRtsOn, 110, true, 0, false},
        {"12345,n,8,1", HandshakeNone, 12345, false, 0, false},  // no constant: termios2
        {"250000,m,8,1", 7, 250000, false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_GT(Open(c.settings, c.handshake), 0);
        const KernelSettings t = Settings();
        EXPECT_EQ(t.ospeed, c.baud);
        EXPECT_EQ((t.cflag & CSTOPB) != 0, c.twoStops);
        EXPECT_EQ(t.cflag & CRTSCTS, c.flow);
        EXPECT_EQ((t.iflag & (IXON | IXOFF)) == (IXON | IXOFF), c.xonXoff);
        EXPECT_EQ(t.iflag & IXON ? t.vstart : 0x11, 0x11);
        EXPECT_NE(t.cflag & CLOCAL, 0u) << "open and read never wait for carrier";
        EXPECT_EQ(t.cflag & HUPCL, 0u) << "closing leaves the lines as they are";
        EXPECT_EQ(t.lflag & (ICANON | ECHO | ISIG), 0u) << "raw";
        EXPECT_NE(ComSetXonXoffChars(port, 0x141, 0x242), 0);
        const KernelSettings after = Settings();
        EXPECT_EQ(after.vstart, 0x41);
        EXPECT_EQ(after.vstop, 0x42);
        EXPECT_EQ(after.iflag & (IXON | IXOFF), t.iflag & (IXON | IXOFF)) << "flow control untouched";
        EXPECT_NE(ComClose(port), 0);
        port = 0;
    }
}

TEST_F(PtyTest, RefusedSettingsLeaveThePortOpenAndUntouched) {
    // Lines the library did not make, at 2400 baud: canonical and echoing;
    // raw with VMIN and VTIME 0, where an empty read gives 0 at once.
    const struct {
        const char* what;
        bool canonical;
    } lines[] = {{"canonical", true}, {"raw, VMIN 0, VTIME 0", false}};
    const char* const refused[] = {"9600,x,8,1", "9600,n,9,1", "9600,n,8,1.5", "0,n,8,1", "9600,n,8",
                                   "9600,n,8,1,x", "99999999999,n,8,1", " 9600,n,8,1", "9600,,8,1"};
    for (const auto& line : lines) {
        {
            const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
            termios t;
            tcgetattr(fd, &t);
            if (line.canonical) {
                t.c_lflag |= ICANON | ECHO;
            } else {
                cfmakeraw(&t);
                t.c_cc[VMIN] = 0;
                t.c_cc[VTIME] = 0;
            }
            cfsetspeed(&t, B2400);
            tcsetattr(fd, TCSANOW, &t);
            close(fd);
        }
        for (const char* settings : refused) {
            SCOPED_TRACE(::testing::Message() << line.what << ", " << settings);
            ASSERT_GT(Open(settings), 0) << "open, like a Windows port whose settings were refused";
            const KernelSettings t = Settings();
            EXPECT_EQ(t.ospeed, 2400u);
            EXPECT_EQ((t.lflag & ICANON) != 0, line.canonical);
            // The time-outs are the defaults all the same: an empty read ends,
            // and is no hang-up.
            char buffer[4];
            const double start = NowMs();
            EXPECT_NE(ComRead(port, buffer, 4), 0);
            EXPECT_LT(NowMs() - start, 5000);
            EXPECT_NE(ComClose(port), 0);
            port = 0;
        }
    }
}

// ---- Names ---------------------------------------------------------------------

// The descriptors this process has open, by number.
int OpenDescriptors() {
    int count = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) ++count;
    }
    return count;
}

TEST_F(PtyTest, DeviceNamesArePathsAndOnlyTheLastColonBeforeSettingsDivides) {
    // udev's by-path names, ':' and all, as symbolic links to the pty.
    char dir[] = "/tmp/serio8-by-path-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string byPath = std::string(dir) + "/pci-0000:00:14.0-usb-0:2:1.0-port0";
    const std::string colonEnd = std::string(dir) + "/odd:";
    ASSERT_EQ(symlink(pty.path.c_str(), byPath.c_str()), 0);
    ASSERT_EQ(symlink(pty.path.c_str(), colonEnd.c_str()), 0);
    struct Case {
        std::string mode;
        bool opens;
        speed_t baud;  // when it opens: the rate it leaves (9600 from before, unless set)
    };
    const Case cases[] = {
        {byPath, true, 9600},
        {byPath + ":57600,n,8,1", true, 57600},
        {byPath + ":9600,n,8,1:x", false, 0},     // ':' after the settings: no such device
        {colonEnd, true, 9600},                   // ends in ':' with nothing after it: all path
        {colonEnd + ":19200,n,8,1", true, 19200},
        {pty.path + ":38400,n,8,1", true, 38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Back to 9600 before each, so that a rate left from the case before shows.
        const int fd = open(pty.path.c_str(), O_RDWR | O_NOCTTY);
        termios t;
        tcgetattr(fd, &t);
        cfsetspeed(&t, B9600);
        tcsetattr(fd, TCSANOW, &t);
        close(fd);
        port = ComOpen(c.mode.c_str(), HandshakeNone, 0, 0);
        EXPECT_EQ(port > 0, c.opens) << port;
        if (port > 0) {
            EXPECT_EQ(Settings().ospeed, c.baud);
            EXPECT_NE(ComClose(port), 0);
        }
        port = 0;
    }
    unlink(byPath.c_str());
    unlink(colonEnd.c_str());
    rmdir(dir);
}

// Each refusal leaves errno as the request that refused it set it: the
// caller's only word on why (a directory is refused by open(), a file that is
// no terminal by the terminal test after it).
TEST_F(PtyTest, NamesThatAreNoTerminalDeviceOpenNothingLeakNothingAndSayWhy) {
    const int before = OpenDescriptors();
    const std::string tooLong = "/" + std::string(5000, 'a');
    const struct {
        const char* mode;
        int error;
    } cases[] = {
        {"Com3", ENOENT}, {"Com3:9600,n,8,1", ENOENT}, {"dev/null", ENOENT}, {"", ENOENT}, {":9600,n,8,1", ENOENT},
        {"/no/such/device", ENOENT}, {"/dev/null", ENOTTY}, {"/dev/null:9600,n,8,1", ENOTTY}, {"/tmp", EISDIR},
        {"/dev/zero", ENOTTY}, {tooLong.c_str(), ENAMETOOLONG},
    };
    for (const auto& c : cases) {
        errno = 0;
        const int32_t got = ComOpen(c.mode, HandshakeNone, 0, 0);
        const int error = errno;
        EXPECT_EQ(got, 0) << c.mode;
        EXPECT_EQ(error, c.error) << c.mode << ": got " << std::strerror(error) << ", expected " << std::strerror(c.error);
    }
    EXPECT_EQ(ComOpen(nullptr, HandshakeNone, 0, 0), 0);
    EXPECT_EQ(OpenDescriptors(), before) << "a descriptor that is no terminal is closed again";
}

// ---- Exclusive use, the table, and handles the library did not open ------------

// The terminal's exclusive flag (TIOCEXCL), as a descriptor of the test's
// own reads it; root may open the terminal all the same.
int Exclusive(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    int flag = -1;
    ioctl(fd, TIOCGEXCL, &flag);
    close(fd);
    return flag;
}

TEST_F(PtyTest, APortOpensOnceAtATime) {
    ASSERT_GT(Open("9600,n,8,1"), 0);
    EXPECT_EQ(Exclusive(pty.path), 1);
    errno = 0;
    EXPECT_EQ(ComOpen((pty.path + ":9600,n,8,1").c_str(), HandshakeNone, 0, 0), 0);
    // Root passes TIOCEXCL (EBUSY for everyone else); the lock refuses it.
    EXPECT_TRUE(errno == EWOULDBLOCK || errno == EBUSY) << std::strerror(errno);
    EXPECT_EQ(Exclusive(pty.path), 1) << "the refused open left the holder's exclusive flag alone";
    EXPECT_NE(ComClose(port), 0);
    EXPECT_EQ(Exclusive(pty.path), 0) << "given up with the port";
    EXPECT_EQ(ComClose(port), 0) << "closed once";
    port = 0;
    EXPECT_GT(Open("9600,n,8,1"), 0) << "free again after the close";
}

TEST_F(PtyTest, ThePortNeverTakesAStandardDescriptor) {
    const int savedIn = SaveStandardInput();
    close(0);
    const int32_t handle = ComOpen(pty.path.c_str(), HandshakeNone, 0, 0);
    const bool zeroFree = fcntl(0, F_GETFD) == -1;
    RestoreStandardInput(savedIn);
    EXPECT_GE(handle, 3);
    EXPECT_TRUE(zeroFree) << "descriptor 0 was taken after all";
    EXPECT_NE(ComClose(handle), 0);
}

TEST_F(PtyTest, AFullTableRefusesTheNextPort) {
    std::vector<Pty> ptys(64);
    std::vector<int32_t> handles;
    for (Pty& p : ptys) {
        p = OpenPty();
        ASSERT_GE(p.master, 0);
        handles.push_back(ComOpen(p.path.c_str(), HandshakeNone, 0, 0));
        ASSERT_GT(handles.back(), 0);
    }
    errno = 0;
    EXPECT_EQ(Open(""), 0) << "a 65th port";
    EXPECT_EQ(errno, EMFILE) << std::strerror(errno);
    EXPECT_NE(ComClose(handles.back()), 0);
    EXPECT_GT(Open(""), 0) << "room again";
    handles.pop_back();
    for (int32_t h : handles) ComClose(h);
    for (Pty& p : ptys) ClosePty(p);
}

// Every operation with a handle, its bytes and lines untouched when refused.
struct Operation {
    const char* name;
    int32_t (*call)(int32_t handle);
};
char Scratch[8];
const Operation Operations[] = {
    {"ComClose", ComClose},
    {"ComSetDTR", [](int32_t h) { return ComSetDTR(h, 1); }},
    {"ComSetRTS", [](int32_t h) { return ComSetRTS(h, 1); }},
    {"ComSetTXD", [](int32_t h) { return ComSetTXD(h, 1); }},
    {"ComGetCTS", ComGetCTS},
    {"ComGetDSR", ComGetDSR},
    {"ComGetRI", ComGetRI},
    {"ComGetDCD", ComGetDCD},
    {"ComSetTimeouts", [](int32_t h) { return ComSetTimeouts(h, -1, 0, 0, 0, 0); }},
    {"ComWrite", [](int32_t h) { return ComWrite(h, "written", 7); }},
    {"ComRead", [](int32_t h) { return ComRead(h, Scratch, 8); }},
    {"ComInQueue", ComInQueue},
    {"ComOutQueue", ComOutQueue},
    {"ComSetXonXoffChars", [](int32_t h) { return ComSetXonXoffChars(h, 0x41, 0x42); }},
    {"ComLineStatus", ComLineStatus},
};

TEST_F(PtyTest, HandlesTheLibraryDidNotOpenReachNothing) {
    // The pty as the standard input and as a descriptor of the test's own,
    // with bytes waiting: a request that reached either would read them,
    // write to the other end, change the line's settings or close it.
    ASSERT_EQ(write(pty.master, "waiting", 7), 7);
    const int foreign = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(foreign, 3);
    // The kernel passes the bytes to the port's end a moment later.
    int arrived = 0;
    for (const double end = NowMs() + 3000; arrived < 7 && NowMs() < end; usleep(1000)) {
        ioctl(foreign, TIOCINQ, &arrived);
    }
    ASSERT_EQ(arrived, 7);
    const KernelSettings before = Settings();
    const int savedIn = SaveStandardInput();
    ASSERT_EQ(dup2(foreign, 0), 0);
    const int32_t handles[] = {0, foreign, -1, -2, INT32_MIN, 1023};
    for (int32_t h : handles) {
        for (const Operation& op : Operations) {
            SCOPED_TRACE(::testing::Message() << op.name << " with handle " << h);
            EXPECT_EQ(op.call(h), 0);
        }
    }
    int waiting = 0;
    ioctl(0, TIOCINQ, &waiting);
    const bool stillOpen = fcntl(0, F_GETFD) != -1 && fcntl(foreign, F_GETFD) != -1;
    RestoreStandardInput(savedIn);
    EXPECT_EQ(waiting, 7) << "no byte was read";
    EXPECT_TRUE(stillOpen) << "nothing was closed";
    EXPECT_EQ(Receive(pty.master, 100, 200), "") << "nothing was written";
    const KernelSettings after = Settings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the settings are as they were";
    close(foreign);
}

}  // namespace

Pty OpenPty() {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) return pty;
    pty.path = ptsname(pty.master);
    termios t;
    tcgetattr(pty.master, &t);
    cfmakeraw(&t);
    tcsetattr(pty.master, TCSANOW, &t);
    return pty;
}
