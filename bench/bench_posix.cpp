// The exchange through the POSIX library over the virtual board, against the
// bare floor measured in the same run: the same 36 modem-line requests and
// 18 busy waits in a plain loop, without the library. Both pay the same
// board; what differs is the library's own cost (its checks, the table
// look-up, the calls). Not a test: it prints medians and their ratio.
//
//     PYTHONPATH=tests tests/posix/with_board.py build/native/tests/vboard/libvboard.so
//         -- build/native/bench/bench_posix [SAMPLES]      (one command line)
#include "comport.h"
#include "shiftlink.h"

#include <sys/ioctl.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int32_t PortHandle = 0;
int32_t OutputByte = 0;
int32_t InputByte = 0;

namespace {

int64_t NowNs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void Wait(int64_t microseconds) {
    const int64_t start = NowNs();
    while (NowNs() - start < microseconds * 1000) {
    }
}

void Set(int fd, int bit, bool on) {
    ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit);
}

// The exchange's requests and waits, written out with nothing around them.
int32_t BareExchange(int fd, int32_t output) {
    Set(fd, TIOCM_RTS, true);
    Wait(20);
    Set(fd, TIOCM_RTS, false);
    int32_t input = 0;
    for (int bit = 0; bit < 8; ++bit) {
        ioctl(fd, (output >> bit & 1) != 0 ? TIOCSBRK : TIOCCBRK, 0);
        int status = 0;
        ioctl(fd, TIOCMGET, &status);
        if ((status & TIOCM_CAR) != 0) input |= 1 << bit;
        Wait(10);
        Set(fd, TIOCM_DTR, true);
        Wait(10);
        Set(fd, TIOCM_DTR, false);
    }
    Set(fd, TIOCM_RTS, true);
    Wait(20);
    Set(fd, TIOCM_RTS, false);
    return input;
}

double Median(std::vector<int64_t> samples) {
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    return n % 2 == 1 ? static_cast<double>(samples[n / 2]) : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* ports = std::getenv("SERIO8_VBOARD_PORTS");
    if (ports == nullptr) {
        std::fprintf(stderr, "run me with tests/posix/with_board.py: the virtual board behind Com3\n");
        return 2;
    }
    const int samples = argc > 1 ? std::atoi(argv[1]) : 4000;
    const std::string mode = std::string(ports + 2) + ":9600,n,8,1";
    PortHandle = ComOpen(mode.c_str(), HandshakeNone, 0, 0);
    if (PortHandle <= 0) {
        std::fprintf(stderr, "%s does not open\n", mode.c_str());
        return 2;
    }
    // In blocks of 50, taking turns, so that a change of the machine's load
    // falls on both alike.
    std::vector<int64_t> library, floor;
    const int block = 50;
    for (int done = 0; done < samples; done += block) {
        for (int i = 0; i < block; ++i) {
            OutputByte = (done + i) & 0xFF;
            const int64_t start = NowNs();
            ShiftExchange();
            library.push_back(NowNs() - start);
        }
        for (int i = 0; i < block; ++i) {
            const int64_t start = NowNs();
            BareExchange(PortHandle, (done + i) & 0xFF);
            floor.push_back(NowNs() - start);
        }
    }
    ComClose(PortHandle);
    const double lib = Median(library);
    const double bare = Median(floor);
    std::printf("%zu exchanges each; median through the library %.1f us, bare floor %.1f us; "
                "ratio %.3f (goal <= 1.05)\n",
                library.size(), lib / 1000.0, bare / 1000.0, lib / bare);
    return 0;
}
