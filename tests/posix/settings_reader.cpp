// The settings of a terminal as the kernel keeps them, the rate as a number
// (termios2): a file of its own, since that header and <termios.h> cannot
// meet.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "pty.h"

KernelSettings ReadKernelSettings(const std::string& path) {
    KernelSettings s{};
    struct termios2 t {};
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return s;
    if (ioctl(fd, TCGETS2, &t) == 0) {
        s = KernelSettings{t.c_ospeed, t.c_cflag, t.c_iflag, t.c_lflag, t.c_cc[VSTART], t.c_cc[VSTOP]};
    }
    close(fd);
    return s;
}
