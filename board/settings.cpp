// The table of the control file's keys.
#include "settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// How a key's value is parsed and written back, and so which of Key's member pointers the code
// follows.
enum class Kind { Flag, Count, Byte, Bit, Inputs, Status };

// One row of the table. A Flag key reaches its bool through flag, portFlag or faultFlag, and a
// Count key through count or portCount; FlagOf and CountOf take the first one that is set.
struct Key {
    const char* name;
    Kind kind;
    bool BoardSettings::*flag;
    long BoardSettings::*count;
    uint8_t BoardFaults::*mask;
    int BoardFaults::*bit;
    bool PortBehaviour::*portFlag;
    long PortBehaviour::*portCount;
    bool BoardFaults::*faultFlag;
};

// Exactly one member pointer is set per key, matching its kind.
const Key Keys[] = {
    {"inputs", Kind::Inputs, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"fail", Kind::Flag, &BoardSettings::fail, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"delay_us", Kind::Count, nullptr, &BoardSettings::delayUs, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"change_us", Kind::Count, nullptr, &BoardSettings::changeUs, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"status_us", Kind::Count, nullptr, &BoardSettings::statusUs, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"frame_errors", Kind::Count, nullptr, &BoardSettings::frameErrors, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"status", Kind::Status, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"status_period_us", Kind::Count, nullptr, nullptr, nullptr, nullptr, nullptr, &PortBehaviour::statusPeriodUs, nullptr},
    {"status_after_change_us", Kind::Count, nullptr, nullptr, nullptr, nullptr, nullptr, &PortBehaviour::statusAfterChangeUs, nullptr},
    {"break", Kind::Flag, nullptr, nullptr, nullptr, nullptr, &PortBehaviour::breakWorks, nullptr, nullptr},
    {"rts_waits_for_dtr", Kind::Flag, nullptr, nullptr, nullptr, nullptr, &PortBehaviour::rtsWaitsForDtr, nullptr, nullptr},
    {"output_stuck0", Kind::Byte, nullptr, nullptr, &BoardFaults::outputStuck0, nullptr, nullptr, nullptr, nullptr},
    {"output_stuck1", Kind::Byte, nullptr, nullptr, &BoardFaults::outputStuck1, nullptr, nullptr, nullptr, nullptr},
    {"input_stuck0", Kind::Byte, nullptr, nullptr, &BoardFaults::inputStuck0, nullptr, nullptr, nullptr, nullptr},
    {"input_stuck1", Kind::Byte, nullptr, nullptr, &BoardFaults::inputStuck1, nullptr, nullptr, nullptr, nullptr},
    {"output_swap", Kind::Bit, nullptr, nullptr, nullptr, &BoardFaults::outputSwap, nullptr, nullptr, nullptr},
    {"input_swap", Kind::Bit, nullptr, nullptr, nullptr, &BoardFaults::inputSwap, nullptr, nullptr, nullptr},
    {"dcd_wired", Kind::Flag, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &BoardFaults::dcdWired},
};
// The number of rows, the bound that BoardSettingKey checks.
const int KeyCount = static_cast<int>(sizeof Keys / sizeof Keys[0]);

// Linear search by exact, case-sensitive name, so "Fail" is unknown; nullptr when no row matches.
const Key* Find(const char* name) {
    for (const Key& key : Keys) {
        if (std::strcmp(key.name, name) == 0) return &key;
    }
    return nullptr;
}

// The largest number a count key takes; for a time, in microseconds (11.6
// days): the port turns times into nanoseconds on the monotonic clock, which
// a larger value would overflow. A 32-bit long ends below it anyway.
const long long MaxCountUs = 1000000000000LL;

// Zero is allowed and negatives are refused.
bool CountInRange(long long n) { return n >= 0 && n <= MaxCountUs; }

// A whole number in the given base, nothing after it. A number strtol
// cannot hold is refused, not clamped.
bool Number(const char* text, int base, long& value) {
    // An empty text is refused here, since strtol would consume nothing and leave end at the NUL,
    // which passes the end test.
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    // strtol sets errno only on overflow, so an ERANGE left over from an earlier call would
    // otherwise refuse a good number.
    errno = 0;
    value = std::strtol(text, &end, base);
    // Trailing text such as "12x" is refused. Leading spaces and a sign are accepted by strtol,
    // and so is a "0x" prefix in base 16.
    return *end == '\0' && errno != ERANGE;
}

// S: BoardSettings, or const BoardSettings for reading.
template <typename S>
auto FlagOf(S& s, const Key& key) -> decltype(&s.fail) {
    // The order is the board's own setting, then the port's, then the fault's. Because the return
    // type follows s, a const BoardSettings gives a pointer to const.
    if (key.flag != nullptr) return &(s.*key.flag);
    if (key.portFlag != nullptr) return &(s.port.*key.portFlag);
    return &(s.faults.*key.faultFlag);
}

template <typename S>
auto CountOf(S& s, const Key& key) -> decltype(&s.delayUs) {
    // count is tried first, then the port's count.
    return key.count != nullptr ? &(s.*key.count) : &(s.port.*key.portCount);
}

}  // namespace

// Every value is checked before anything is written, so a refused value leaves the settings
// unchanged.
bool BoardSettingApply(BoardSettings& settings, const char* name, const char* value) {
    const Key* key = Find(name);
    if (key == nullptr || value == nullptr) return false;
    long n = 0;
    switch (key->kind) {
    case Kind::Inputs:
        // "loopback" leaves the stored inputs byte as it was.
        if (std::strcmp(value, "loopback") == 0) {
            settings.loopback = true;
            return true;
        }
        if (!Number(value, 16, n) || n < 0 || n > 0xFF) return false;
        // A hex byte switches loopback off: "a5" stores 165.
        settings.loopback = false;
        settings.inputs = static_cast<int>(n);
        return true;
    case Kind::Status:
        // Only these two exact words are accepted; "cached" sets the flag and "live" clears it.
        if (std::strcmp(value, "live") != 0 && std::strcmp(value, "cached") != 0) return false;
        settings.port.statusCached = std::strcmp(value, "cached") == 0;
        return true;
    case Kind::Flag:
        // The value must be 0 or 1 as a decimal number, so "01" and "+1" are accepted too.
        if (!Number(value, 10, n) || (n != 0 && n != 1)) return false;
        *FlagOf(settings, *key) = n != 0;
        return true;
    case Kind::Count:
        // For example, "2500" stores 2500, while "-1" is refused.
        if (!Number(value, 10, n) || !CountInRange(n)) return false;
        *CountOf(settings, *key) = n;
        return true;
    case Kind::Byte:
        // A hex mask from 00 to FF: "A5" stores 0xA5.
        if (!Number(value, 16, n) || n < 0 || n > 0xFF) return false;
        settings.faults.*key->mask = static_cast<uint8_t>(n);
        return true;
    case Kind::Bit:
        // Accepts -1 and 0 to 6.
        if (!Number(value, 10, n) || n < -1 || n > 6) return false;
        settings.faults.*key->bit = static_cast<int>(n);
        return true;
    }
    // Reached only for a kind that the switch does not handle.
    return false;
}

// Index 0 gives "inputs", and KeyCount or beyond gives nullptr.
const char* BoardSettingKey(int index) { return index >= 0 && index < KeyCount ? Keys[index].name : nullptr; }

// Each kind is written in the form that BoardSettingApply reads, so the text applies back to the
// same value. A buffer that is too small truncates the text, yet the result is still true.
bool BoardSettingText(const BoardSettings& settings, const char* name, char* text, int size) {
    const Key* key = Find(name);
    if (key == nullptr || size <= 0) return false;
    switch (key->kind) {
    case Kind::Inputs:
        // While loopback is on, the stored inputs byte is not shown.
        if (settings.loopback) std::snprintf(text, static_cast<size_t>(size), "loopback");
        else std::snprintf(text, static_cast<size_t>(size), "%02X", settings.inputs);
        break;
    case Kind::Status:
        std::snprintf(text, static_cast<size_t>(size), "%s", settings.port.statusCached ? "cached" : "live");
        break;
    case Kind::Flag: std::snprintf(text, static_cast<size_t>(size), "%d", *FlagOf(settings, *key) ? 1 : 0); break;
    case Kind::Count: std::snprintf(text, static_cast<size_t>(size), "%ld", *CountOf(settings, *key)); break;
    // Masks are written as two uppercase hex digits, matching the Byte parse.
    case Kind::Byte: std::snprintf(text, static_cast<size_t>(size), "%02X", settings.faults.*key->mask); break;
    case Kind::Bit: std::snprintf(text, static_cast<size_t>(size), "%d", settings.faults.*key->bit); break;
    }
    return true;
}
