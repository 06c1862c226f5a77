// Pseudo-terminals for the tests of the POSIX library: the port's end (the
// slave, what ComOpen opens by its path) and the other end of the line (the
// master), which the test holds.
#ifndef SERIO8_TESTS_POSIX_PTY_H
#define SERIO8_TESTS_POSIX_PTY_H

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// The settings the kernel keeps for a terminal; the flags are termios'.
struct KernelSettings {
    unsigned ospeed;  // the rate as a number
    unsigned cflag;
    unsigned iflag;
    unsigned lflag;
    unsigned char vstart;
    unsigned char vstop;
};
KernelSettings ReadKernelSettings(const std::string& path);

struct Pty {
    int master = -1;
    std::string path;  // the slave's
};

// A new pseudo-terminal whose other end is raw, so that bytes pass unchanged.
Pty OpenPty();

inline void ClosePty(Pty& pty) {
    if (pty.master >= 0) close(pty.master);
    pty.master = -1;
}

inline double NowMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// What arrives at a descriptor within `ms`, up to `count` bytes.
inline std::string Receive(int descriptor, size_t count, int ms) {
    std::string data;
    const double end = NowMs() + ms;
    while (data.size() < count && NowMs() < end) {
        pollfd p = {descriptor, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// The standard input, kept aside while a test puts a descriptor of its own
// at 0; -1 when the test was started with it closed.
inline int SaveStandardInput() { return dup(0); }

inline void RestoreStandardInput(int saved) {
    if (saved < 0) {
        close(0);
        return;
    }
    dup2(saved, 0);
    close(saved);
}

inline double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

#endif
