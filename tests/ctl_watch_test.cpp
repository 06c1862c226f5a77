// serio8ctl's watch logs (CSV and VCD) and the wait that a stop cuts short.
#include "fakeclock.h"
#include "stop.h"
#include "watchlog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// ---- The watch's logs --------------------------------------------------------

std::string FileText(const std::string& path) {
    // Reads the whole file into one string; a file that cannot be opened gives an empty string,
    // which the comparisons below then report as a mismatch.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes a fresh directory under /tmp for one test's two logs and removes it at scope end; mkdtemp
// fills in the XXXXXX and creates the directory, so runs do not share files.
struct LogFiles {
    std::string dir;
    LogFiles() {
        char name[] = "/tmp/serio8-watchlog-XXXXXX";
        dir = mkdtemp(name);
    }
    ~LogFiles() {
        // The files go first, because a directory is removed only once it is empty.
        std::remove((dir + "/w.csv").c_str());
        std::remove((dir + "/w.vcd").c_str());
        std::remove(dir.c_str());
    }
};

TEST(CtlWatchLogs, EachExchangeInTheCsvAndEachChangeInTheVcd) {
    LogFiles files;
    const std::string csv = files.dir + "/w.csv", vcd = files.dir + "/w.vcd";
    WatchLogs logs;
    char error[256] = "";
    ASSERT_EQ(OpenWatchLogs(&logs, csv.c_str(), vcd.c_str(), "Com3", error, sizeof error), 0) << error;
    const struct {
        long long us;
        int outputs, inputs;
    } exchanges[] = {{271, 0x81, 0xA5}, {100270, 0x81, 0xA5}, {1200269, 0x81, 0x5A}, {1300270, 0x80, 0x5A}};
    for (const auto& x : exchanges) EXPECT_EQ(LogExchange(&logs, x.us, x.outputs, x.inputs, error, sizeof error), 0);
    // The time given to the close becomes the VCD's last stamp, #1350000.
    ASSERT_EQ(CloseWatchLogs(&logs, 1350000, error, sizeof error), 0) << error;

    // Every exchange gets a row, changed or not. Seconds are the microseconds over a million with
    // six places (1200269 gives 1.200269), and each byte is two uppercase hex digits.
    EXPECT_EQ(FileText(csv),
              "seconds,outputs,inputs\n0.000271,81,A5\n0.100270,81,A5\n1.200269,81,5A\n1.300270,80,5A\n");
    const std::string text = FileText(vcd);
    const size_t body = text.find("$enddefinitions $end\n");
    ASSERT_NE(body, std::string::npos) << text;
    const std::string head = text.substr(0, body);
    EXPECT_NE(head.find("$timescale 1 us $end"), std::string::npos) << head;
    EXPECT_NE(head.find("Com3"), std::string::npos) << head;
    for (int wire = 0; wire < 16; ++wire) {
        // Wire n gets the one-character identifier '!' + n. Outputs D0 to D7 are ! to ( and inputs
        // D0 to D7 are ) to 0, so 0x81 dumps as 1! and 1(.
        const std::string var = std::string("$var wire 1 ") + static_cast<char>('!' + wire) + " " +
                                (wire < 8 ? "out" : "in") + "_D" + std::to_string(wire % 8) + " $end\n";
        EXPECT_NE(head.find(var), std::string::npos) << var;
    }
    // The first exchange gives every wire its value; later ones only the
    // bits that changed (A5 to 5A: every input; 81 to 80: out_D0); an
    // exchange that changed nothing adds no time stamp; the end closes it.
    EXPECT_EQ(text.substr(body + std::strlen("$enddefinitions $end\n")),
              "#271\n$dumpvars\n1!\n0\"\n0#\n0$\n0%\n0&\n0'\n1(\n1)\n0*\n1+\n0,\n0-\n1.\n0/\n10\n$end\n"
              "#1200269\n0)\n1*\n0+\n1,\n1-\n0.\n1/\n00\n"
              "#1300270\n0!\n"
              "#1350000\n");
}

TEST(CtlWatchLogs, AFileThatCannotBeWrittenIsRefusedAndNothingIsLeftOpen) {
    LogFiles files;
    const std::string csv = files.dir + "/w.csv", missing = files.dir + "/no/such/dir/w.vcd";
    // The same file as csv under another spelling, so the text of the two paths alone does not
    // show them to be one.
    const std::string sameCsv = files.dir + "/./w.csv";
    const struct {
        const char* what;
        const char* csv;
        const char* vcd;
        std::string error;
    } cases[] = {
        {"a folder that does not exist", csv.c_str(), missing.c_str(), missing + " cannot be written: No such file"},
        {"a full disk", "/dev/full", nullptr, "/dev/full cannot be written: No space left on device"},
        {"a full disk for the VCD", csv.c_str(), "/dev/full", "/dev/full cannot be written: No space left on device"},
        {"one file spelt two ways", csv.c_str(), sameCsv.c_str(),
         "--csv and --vcd need a file each: " + csv + " and " + sameCsv + " are one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WatchLogs logs;
        char error[256] = "";
        // /dev/full opens but refuses every write, so its refusal here shows that opening already
        // writes to the file.
        EXPECT_EQ(OpenWatchLogs(&logs, c.csv, c.vcd, "Com3", error, sizeof error), 1);
        // Only the start is compared, since the system's wording may go on, as in No such file or
        // directory.
        EXPECT_EQ(std::string(error).substr(0, c.error.size()), c.error);
        // Both handles are null after any refusal, also when the CSV had opened before the VCD was
        // refused.
        EXPECT_EQ(logs.csv, nullptr);
        EXPECT_EQ(logs.vcd, nullptr);
    }
    WatchLogs logs;
    char error[256] = "";
    EXPECT_EQ(OpenWatchLogs(&logs, nullptr, nullptr, "Com3", error, sizeof error), 0) << "no logs asked for";
    EXPECT_EQ(CloseWatchLogs(&logs, 0, error, sizeof error), 0);
}

// A disk that fills during the watch: the exchange that cannot be logged
// says so at once, naming the file and the reason.
TEST(CtlWatchLogs, AWriteThatFailsDuringTheWatchIsSaidAtOnce) {
    LogFiles files;
    const std::string csv = files.dir + "/w.csv", vcd = files.dir + "/w.vcd";
    const struct {
        const char* what;
        bool csvFull;
    } cases[] = {{"the CSV", true}, {"the VCD", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WatchLogs logs;
        char error[256] = "";
        ASSERT_EQ(OpenWatchLogs(&logs, csv.c_str(), vcd.c_str(), "Com3", error, sizeof error), 0) << error;
        EXPECT_EQ(LogExchange(&logs, 271, 0x81, 0xA5, error, sizeof error), 0) << error;
        // The disk is full from here on.
        std::FILE*& full = c.csvFull ? logs.csv : logs.vcd;
        std::fclose(full);
        // The swap goes through the reference, so logs itself now writes to /dev/full and gets
        // ENOSPC.
        full = std::fopen("/dev/full", "w");
        (c.csvFull ? logs.csvPath : logs.vcdPath) = "/dev/full";
        // This exchange changes the inputs, so it writes to both files and each case's full file
        // is hit.
        EXPECT_EQ(LogExchange(&logs, 100270, 0x81, 0x5A, error, sizeof error), 1);
        EXPECT_EQ(std::string(error), "/dev/full cannot be written: No space left on device");
        CloseWatchLogs(&logs, 100300, error, sizeof error);
        EXPECT_EQ(logs.csv, nullptr);
        EXPECT_EQ(logs.vcd, nullptr);
    }
}

// ---- Stopping ----------------------------------------------------------------

TEST(CtlStop, AWaitTakesItsWholeTimeUnlessAStopIsAsked) {
    // The counter runs at 10 MHz with one count per reading, so each read moves time on by 0.1 us
    // and a busy wait advances by itself.
    fakeclock::Start(0, 10000000, 1);  // virtual time, 0.1 us a reading
    int64_t start = fakeclock::Now();
    EXPECT_EQ(WaitUnlessStopped(2500), 0);
    // 2500 us at 10 counts per us is 25000 counts.
    EXPECT_GE(fakeclock::Now() - start, 25000) << "2.5 ms in slices, none cut short";
    EXPECT_EQ(StopAsked(), 0);
    AskStop();
    start = fakeclock::Now();
    EXPECT_EQ(WaitUnlessStopped(100000), 1);
    // Now() reads without moving the counter, so an equal value shows the wait made no counter
    // reading at all.
    EXPECT_EQ(fakeclock::Now(), start) << "no time waited once a stop is asked";
    EXPECT_EQ(StopAsked(), 1);
}

}  // namespace
