// The virtual board's descriptor table under ThreadSanitizer: one thread
// makes the first request on three descriptors of a board, which enters
// them in the table under the board's lock; another closes them, by close,
// dup2 and dup3, each of which must read the table under the same lock.
// Built with vboard.cpp compiled in and the calls renamed (ioctl to
// vboard_ioctl, close to vboard_close, ...: see CMakeLists.txt), in this
// file as in the library's, so that the sanitizer's own interceptors of the
// real calls stay in place. ThreadSanitizer makes the program end with 66
// when it sees a race.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace {

int Descriptors[3] = {-1, -1, -1};
int Spare = -1;

void* FirstRequests(void*) {
    for (int descriptor : Descriptors) {
        int bits = 0;
        ioctl(descriptor, TIOCMGET, &bits);
    }
    return nullptr;
}

// Later in time, but ordered after the requests by nothing but the board's
// own lock. dup2 and dup3 replace a board's descriptor: a close each.
void* CloseLater(void*) {
    usleep(100000);
    close(Descriptors[0]);
    dup2(Spare, Descriptors[1]);
    dup3(Spare, Descriptors[2], 0);
    return nullptr;
}

}  // namespace

int main() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 2;
    char directory[] = "/tmp/serio8-vboard-race-XXXXXX";
    if (mkdtemp(directory) == nullptr) return 2;
    const std::string ports = std::string("3=") + ptsname(master);
    setenv("SERIO8_VBOARD_PORTS", ports.c_str(), 1);
    setenv("SERIO8_VBOARD_DIR", directory, 1);
    for (int& descriptor : Descriptors) {
        descriptor = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (descriptor < 0) return 2;
    }
    Spare = open("/dev/null", O_RDWR);
    if (Spare < 0) return 2;
    pthread_t request, closer;
    pthread_create(&request, nullptr, FirstRequests, nullptr);
    pthread_create(&closer, nullptr, CloseLater, nullptr);
    pthread_join(request, nullptr);
    pthread_join(closer, nullptr);
    close(Descriptors[1]);
    close(Descriptors[2]);
    close(Spare);
    close(master);
    const std::string log = std::string(directory) + "/com3.log";
    unlink(log.c_str());
    rmdir(directory);
    return 0;
}
