// One request to the kernel on a port's descriptor. A signal that arrives
// during it is not the port's answer: the request is made again.
#ifndef SERIO8_COMPORT_LINUX_REQUEST_H
#define SERIO8_COMPORT_LINUX_REQUEST_H

#include <sys/ioctl.h>

#include <cerrno>

// 0 when the kernel took the request, -1 (errno set) when it refused it.
inline int Request(int descriptor, unsigned long request, void* argument) {
    int result;
    do {
        result = ioctl(descriptor, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

#endif
