// Any rate the driver takes, through Linux's termios2: the rate as a number
// (BOTHER) instead of one of termios' constants. This header's struct
// termios is the kernel's and cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "configure.h"
#include "request.h"

bool SetCustomBaud(int descriptor, uint32_t baud) {
    struct termios2 t;
    if (Request(descriptor, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return Request(descriptor, TCSETS2, &t) == 0;
}
