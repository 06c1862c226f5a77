// The POSIX library's modem lines and the exchange, natively, against the
// virtual board preloaded into this process (tests/posix/with_board.py runs
// it): each operation as the requests the board logged, a pulled adapter,
// handles the library did not open, and exchanges whose log the checker
// reads afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "comport.h"
#include "pty.h"
#include "shiftlink.h"

// The values the control panel owns in the program; here the test is the panel.
int32_t PortHandle = 0;
int32_t OutputByte = 0;
int32_t InputByte = 0;

namespace {

// One request as the board logged it: its name and the lines after it.
struct Event {
    std::string name;
    int rts, dtr, txd, dcd;
};

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The pty behind Com3 ("3=PATH") and the board's directory.
std::string BoardPath() { return Environment("SERIO8_VBOARD_PORTS").substr(2); }
std::string BoardDir() { return Environment("SERIO8_VBOARD_DIR"); }

// Replaces the control file in one step; the board reads it at its next request.
void Control(const std::string& text) {
    const std::string path = BoardDir() + "/control";
    {
        std::ofstream file(path + ".new");
        file << text << "\n";
    }
    std::rename((path + ".new").c_str(), path.c_str());
}

std::vector<Event> Log() {
    std::vector<Event> events;
    std::ifstream file(BoardDir() + "/com3.log");
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        long long t;
        Event e;
        words >> t >> e.name >> e.rts >> e.dtr >> e.txd >> e.dcd;
        if (e.name != "INPUT") events.push_back(e);
    }
    return events;
}

std::string Describe(const std::vector<Event>& events, size_t from) {
    std::string out;
    for (size_t i = from; i < events.size(); ++i) {
        const Event& e = events[i];
        out += e.name + " " + std::to_string(e.rts) + std::to_string(e.dtr) + std::to_string(e.txd) +
               std::to_string(e.dcd) + ", ";
    }
    return out;
}

class BoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(BoardDir().empty()) << "run by with_board.py, with the virtual board preloaded";
        Control("com3 inputs 00");
    }
    void TearDown() override {
        if (port > 0) ComClose(port);
        Control("com3 inputs 00");
    }
    int32_t Open(int32_t handshake = HandshakeNone) {
        port = ComOpen((BoardPath() + ":9600,n,8,1").c_str(), handshake, 0, 0);
        return port;
    }
    int32_t port = 0;
};

// ---- Lines ---------------------------------------------------------------------

// RTS/CTS raises RTS again too: with CRTSCTS the kernel moves it only to
// throttle, and a low RTS tells the other end not to send.
TEST_F(BoardTest, OpeningDropsDtrAndRtsAtOnceAndRtsOnRaisesRtsAgain) {
    struct Case {
        int32_t handshake;
        std::vector<std::string> requests;  // after OPEN: name and RTS, DTR
    };
    const Case cases[] = {
        {HandshakeNone, {"BIC 00"}},
        {HandshakeRtsOn, {"BIC 00", "BIS 10"}},
        {HandshakeRtsCts, {"BIC 00", "BIS 10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handshake);
        const size_t before = Log().size();
        ASSERT_GT(Open(c.handshake), 0);
        const std::vector<Event> log = Log();
        std::vector<std::string> requests;
        for (size_t i = before + 1; i < log.size(); ++i) {
            requests.push_back(log[i].name + " " + std::to_string(log[i].rts) + std::to_string(log[i].dtr));
        }
        ASSERT_GT(log.size(), before);
        EXPECT_EQ(log[before].name, "OPEN");
        EXPECT_EQ(requests, c.requests) << Describe(log, before);
        EXPECT_NE(ComClose(port), 0);
        port = 0;
    }
}

TEST_F(BoardTest, EachLineOperationIsOneRequestThatMovesItsOwnLine) {
    struct Case {
        const char* what;
        int32_t (*op)(int32_t, int32_t);
        int32_t state;
        const char* request;
        int rts, dtr, txd;  // the lines after it
    };
    const Case cases[] = {
        {"DTR on", ComSetDTR, 1, "BIS", 0, 1, 0},   {"RTS 2", ComSetRTS, 2, "BIS", 1, 1, 0},
        {"TXD -1", ComSetTXD, -1, "SBRK", 1, 1, 1}, {"DTR off", ComSetDTR, 0, "BIC", 1, 0, 1},
        {"RTS off", ComSetRTS, 0, "BIC", 0, 0, 1},  {"TXD off", ComSetTXD, 0, "CBRK", 0, 0, 0},
        {"RTS min", ComSetRTS, INT32_MIN, "BIS", 1, 0, 0},
    };
    ASSERT_GT(Open(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = Log().size();
        EXPECT_EQ(c.op(port, c.state), 1);
        const std::vector<Event> log = Log();
        ASSERT_EQ(log.size(), before + 1) << Describe(log, before);
        const Event& e = log.back();
        EXPECT_EQ(e.name, c.request);
        EXPECT_EQ(e.rts * 100 + e.dtr * 10 + e.txd, c.rts * 100 + c.dtr * 10 + c.txd);
    }
}

TEST_F(BoardTest, EachReadingIsOneRequestAndAnswersExactlyOne) {
    // With the 4021's D0 on, a load pulse puts it at DCD; the board has no
    // CTS, DSR or RI.
    Control("com3 inputs 01");
    ASSERT_GT(Open(), 0);
    ComSetRTS(port, 1);
    struct Case {
        const char* line;
        int32_t (*op)(int32_t);
        int32_t result;
    };
    const Case cases[] = {{"DCD", ComGetDCD, 1}, {"CTS", ComGetCTS, 0}, {"DSR", ComGetDSR, 0}, {"RI", ComGetRI, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const size_t before = Log().size();
        EXPECT_EQ(c.op(port), c.result);
        const std::vector<Event> log = Log();
        ASSERT_EQ(log.size(), before + 1) << Describe(log, before);
        EXPECT_EQ(log.back().name, "GET");
    }
    Control("com3 inputs 00");
    EXPECT_EQ(ComGetDCD(port), 0);
    ComSetRTS(port, 0);
}

// Every operation, to be called with a handle the library must refuse.
struct Operation {
    const char* name;
    int32_t (*call)(int32_t handle);
};
char Scratch[8];
const Operation LineOperations[] = {
    {"ComSetDTR on", [](int32_t h) { return ComSetDTR(h, 1); }},
    {"ComSetDTR off", [](int32_t h) { return ComSetDTR(h, 0); }},
    {"ComSetRTS on", [](int32_t h) { return ComSetRTS(h, 1); }},
    {"ComSetRTS off", [](int32_t h) { return ComSetRTS(h, 0); }},
    {"ComSetTXD on", [](int32_t h) { return ComSetTXD(h, 1); }},
    {"ComSetTXD off", [](int32_t h) { return ComSetTXD(h, 0); }},
    {"ComGetCTS", ComGetCTS},
    {"ComGetDSR", ComGetDSR},
    {"ComGetRI", ComGetRI},
    {"ComGetDCD", ComGetDCD},
};
const Operation OtherOperations[] = {
    {"ComSetTimeouts", [](int32_t h) { return ComSetTimeouts(h, -1, 0, 0, 0, 0); }},
    {"ComWrite", [](int32_t h) { return ComWrite(h, "x", 1); }},
    {"ComRead", [](int32_t h) { return ComRead(h, Scratch, 1); }},
    {"ComInQueue", ComInQueue},
    {"ComOutQueue", ComOutQueue},
    {"ComSetXonXoffChars", [](int32_t h) { return ComSetXonXoffChars(h, 0x41, 0x42); }},
    {"ComLineStatus", ComLineStatus},
    {"ComClose", ComClose},
};

TEST_F(BoardTest, HandlesTheLibraryDidNotOpenNeverReachTheBoard) {
    // The board's device as the standard input (what a program that polls
    // after a failed open passes, 0) and as a descriptor of the test's own.
    Control("com3 inputs FF");
    const int foreign = open(BoardPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(foreign, 3);
    const int savedIn = SaveStandardInput();
    ASSERT_EQ(dup2(foreign, 0), 0);
    const size_t before = Log().size();
    std::vector<Operation> all(std::begin(LineOperations), std::end(LineOperations));
    all.insert(all.end(), std::begin(OtherOperations), std::end(OtherOperations));
    for (int32_t h : {0, foreign, -1}) {
        for (const Operation& op : all) {
            SCOPED_TRACE(::testing::Message() << op.name << " with handle " << h);
            EXPECT_EQ(op.call(h), 0);
        }
    }
    const std::vector<Event> log = Log();
    RestoreStandardInput(savedIn);
    close(foreign);
    EXPECT_EQ(log.size(), before) << "requests reached the board: " << Describe(log, before);
}

TEST_F(BoardTest, APulledAdapterAnswersZeroEverywhereAndStillCloses) {
    Control("com3 inputs FF");
    ASSERT_GT(Open(), 0);
    ASSERT_EQ(ComSetRTS(port, 1), 1);
    ASSERT_EQ(ComGetDCD(port), 1);
    Control("com3 inputs FF\ncom3 fail 1");
    // Only the lines go through the board; the pty carries bytes on.
    for (const Operation& op : LineOperations) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.call(port), 0);
    }
    const int descriptor = port;
    EXPECT_EQ(ComClose(port), 1) << "the descriptor is freed all the same";
    port = 0;
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1);
    Control("com3 inputs 00");
    ASSERT_GT(Open(), 0) << "plugged back, the port opens again";
}

// ---- Line errors -------------------------------------------------------------------

TEST_F(BoardTest, ALineErrorIsReportedOnceToWhicheverQueryCollectsIt) {
    // Errors counted before the open are not this caller's.
    Control("com3 frame_errors 5");
    ASSERT_GT(Open(), 0);
    EXPECT_EQ(ComLineStatus(port), 0);
    struct Case {
        const char* first;
        int32_t (*call)(int32_t handle);
        int32_t then;  // what ComLineStatus reports afterwards
    };
    const Case cases[] = {
        {"ComLineStatus", ComLineStatus, 0},
        {"ComInQueue", ComInQueue, 0},
        {"ComOutQueue", ComOutQueue, 0},
        {"ComRead", [](int32_t h) { return ComRead(h, Scratch, 0); }, 0x0008},  // reads never collect
        {"ComWrite", [](int32_t h) { return ComWrite(h, "", 0); }, 0x0008},
    };
    long count = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        Control("com3 frame_errors " + std::to_string(++count));
        c.call(port);
        EXPECT_EQ(ComLineStatus(port), c.then);
        EXPECT_EQ(ComLineStatus(port), 0) << "reported once";
    }
}

// ---- The exchange ------------------------------------------------------------------

TEST_F(BoardTest, ExchangesReadBackWhatTheOneBeforeSentInLoopback) {
    Control("com3 inputs loopback");
    PortHandle = Open();
    ASSERT_GT(PortHandle, 0);
    const int32_t bytes[] = {0x00, 0x01, 0x80, 0xA5, 0x5A, 0xFF, 0x3C, 0x1C3, 0x00};
    int32_t previous = 0;
    for (int32_t byte : bytes) {
        SCOPED_TRACE(byte);
        OutputByte = byte;
        EXPECT_EQ(ShiftExchange(), 0);
        EXPECT_EQ(InputByte, previous & 0xFF);
        previous = byte;
    }
    ComClose(PortHandle);
    PortHandle = 0;
    port = 0;
}

TEST_F(BoardTest, WithoutAPortTheExchangeMovesNothingAndReadsZero) {
    Control("com3 inputs FF");
    const size_t before = Log().size();
    for (int32_t handle : {0, -1}) {
        PortHandle = handle;
        OutputByte = 0xFF;
        InputByte = 0x55;
        EXPECT_EQ(ShiftExchange(), 0);
        EXPECT_EQ(InputByte, 0);
    }
    PortHandle = 0;
    EXPECT_EQ(Log().size(), before);
}

}  // namespace
