// Opening, configuring and closing a port on a POSIX system.
#include "backend.h"
#include "configure.h"
#include "errors.h"
#include "mode.h"
#include "ports.h"
#include "request.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Descriptors 0, 1 and 2 are the standard streams; one of them is free only
// when the process closed it. A port there would read as "no port" to a
// caller that tests for handle > 0 (0), or be taken for a stream.
const int FirstPortDescriptor = 3;

// Without O_NONBLOCK open() may wait for carrier; the waits of a read or a
// write are poll()'s.
const int OpenFlags = O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// Closes a descriptor that will not become a port, errno kept as the
// request that refused it set it: the caller's only word on why.
void Abandon(int descriptor) {
    const int refusal = errno;
    close(descriptor);
    errno = refusal;
}

int OpenDevice(const char* path) {
    int descriptor;
    do {
        descriptor = open(path, OpenFlags);
    } while (descriptor == -1 && errno == EINTR);
    if (descriptor < 0 || descriptor >= FirstPortDescriptor) return descriptor;
    const int moved = fcntl(descriptor, F_DUPFD_CLOEXEC, FirstPortDescriptor);
    Abandon(descriptor);
    return moved;
}

// Refuses the port to every later open: flock for programs that ask for it
// (this library in another process, or in this one), TIOCEXCL for everyone
// but root. false, nothing changed, when someone holds the flock already:
// the exclusive flag is the terminal's, not the descriptor's, and the
// holder's own.
bool TakeExclusively(int descriptor) {
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) return false;
    Request(descriptor, TIOCEXCL, nullptr);
    return true;
}

// Gives up a port that TakeExclusively took. Linux frees the descriptor
// whatever close() reports, EINTR and EIO included: it is never closed twice.
void Release(int descriptor) {
    Request(descriptor, TIOCNXCL, nullptr);
    close(descriptor);
}

// The port table's limit (ports.h) is the library's own: no request failed,
// so errno says it as the kernel says its own limit of descriptors.
const int TooManyPorts = EMFILE;

}  // namespace

int32_t BackendOpen(const char* mode, const HandshakePreset* preset, int32_t, int32_t) {
    const ModeParts parts = SplitMode(mode);
    // A path, never a name to be looked up: "Com3" is no device here. errno
    // says so as open() would have.
    if (mode[0] != '/') {
        errno = ENOENT;
        return 0;
    }
    if (parts.deviceLength >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    char path[PATH_MAX];
    std::memcpy(path, mode, parts.deviceLength);
    path[parts.deviceLength] = '\0';

    const int descriptor = OpenDevice(path);
    if (descriptor < 0) return 0;
    if (!isatty(descriptor) || !TakeExclusively(descriptor)) {
        Abandon(descriptor);
        return 0;
    }
    if (!PortAdd(descriptor)) {
        Release(descriptor);
        errno = TooManyPorts;
        return 0;
    }

    // The kernel raised DTR and RTS inside open(); a board that counts edges
    // must see them low before anything else. One request for both.
    int lines = TIOCM_DTR | TIOCM_RTS;
    Request(descriptor, TIOCMBIC, &lines);

    // The baseline of the error counters: what happened before the open is
    // not this caller's. Drivers without counters refuse, and report none.
    ErrorCounts counts;
    ErrorCounts none;
    bool had = false;
    if (ReadErrorCounts(descriptor, counts)) PortSwapCounts(descriptor, counts, none, had);

    // From here on every failure still returns the open port: the caller
    // owns it and must close it, configured or not.
    LineSettings settings;
    if (parts.settings != nullptr && !ParseLineSettings(parts.settings, settings)) return descriptor;
    if (!ConfigureLine(descriptor, parts.settings != nullptr ? &settings : nullptr, preset)) return descriptor;
    // RTS on again where it is held on, and for RTS/CTS flow: with CRTSCTS
    // the kernel drops and raises it only to throttle, so left low it would
    // tell the other end never to send.
    if (preset != nullptr && preset->setsRtsCts &&
        (preset->rts == RtsControl::HeldOn || preset->rts == RtsControl::Handshake)) {
        int rts = TIOCM_RTS;
        Request(descriptor, TIOCMBIS, &rts);
    }
    return descriptor;
}

int32_t BackendClose(int32_t handle) {
    if (!PortRemove(handle)) return 0;
    Release(handle);
    return 1;
}
