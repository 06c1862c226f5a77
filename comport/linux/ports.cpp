// The table of open ports.
#include "ports.h"

#include "errors.h"

#include <mutex>

namespace {

struct Port {
    int descriptor;  // 0: a free entry (ComOpen never keeps 0, 1 or 2)
    Timeouts timeouts;
    ErrorCounts counts;
    bool counted;
};

std::mutex TableLock;
Port Table[MaxOpenPorts];

// The entry of a descriptor, or nullptr; the caller holds the lock.
Port* Find(int descriptor) {
    if (descriptor <= 0) return nullptr;
    for (Port& port : Table) {
        if (port.descriptor == descriptor) return &port;
    }
    return nullptr;
}

}  // namespace

bool PortAdd(int descriptor) {
    if (descriptor <= 0) return false;
    std::lock_guard<std::mutex> lock(TableLock);
    // An entry left by a descriptor that was closed behind the library's back
    // is taken over: the number now names this port.
    Port* entry = Find(descriptor);
    for (Port& port : Table) {
        if (entry != nullptr) break;
        if (port.descriptor == 0) entry = &port;
    }
    if (entry == nullptr) return false;
    *entry = Port{descriptor, OpeningTimeouts, ErrorCounts{}, false};
    return true;
}

bool PortRemove(int descriptor) {
    std::lock_guard<std::mutex> lock(TableLock);
    Port* port = Find(descriptor);
    if (port == nullptr) return false;
    *port = Port{};
    return true;
}

bool PortKnown(int descriptor) {
    // 0 and below are never in the table: no lock needed to say so.
    if (descriptor <= 0) return false;
    std::lock_guard<std::mutex> lock(TableLock);
    return Find(descriptor) != nullptr;
}

bool PortTimeouts(int descriptor, Timeouts& timeouts) {
    if (descriptor <= 0) return false;
    std::lock_guard<std::mutex> lock(TableLock);
    const Port* port = Find(descriptor);
    if (port == nullptr) return false;
    timeouts = port->timeouts;
    return true;
}

bool PortSetTimeouts(int descriptor, const Timeouts& timeouts) {
    if (descriptor <= 0) return false;
    std::lock_guard<std::mutex> lock(TableLock);
    Port* port = Find(descriptor);
    if (port == nullptr) return false;
    port->timeouts = timeouts;
    return true;
}

bool PortSwapCounts(int descriptor, const ErrorCounts& now, ErrorCounts& before, bool& hadBefore) {
    if (descriptor <= 0) return false;
    std::lock_guard<std::mutex> lock(TableLock);
    Port* port = Find(descriptor);
    if (port == nullptr) return false;
    before = port->counts;
    hadBefore = port->counted;
    port->counts = port->counted ? LaterCounts(port->counts, now) : now;
    port->counted = true;
    return true;
}
