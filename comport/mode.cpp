// The POSIX mode string: where the device ends, and the settings grammar.
#include "mode.h"

#include <cstring>

namespace {

struct ParityLetter {
    char letter;
    Parity parity;
};
const ParityLetter ParityLetters[] = {
    {'n', Parity::None}, {'o', Parity::Odd}, {'e', Parity::Even}, {'m', Parity::Mark}, {'s', Parity::Space},
};

struct StopText {
    const char* text;
    StopBits stopBits;
};
const StopText StopTexts[] = {{"1", StopBits::One}, {"1.5", StopBits::OneAndHalf}, {"2", StopBits::Two}};

const uint32_t MaxBaud = 2147483647u;

// The field of text up to the next ',' (or the end): its start and length.
struct Field {
    const char* start;
    size_t length;
};

// Takes the text up to the next ',' or the end. A middle field must end at a ',', which is stepped
// over; the last must end the string, so "9600,n,8,1,x" fails when "1" stops at a ','.
bool NextField(const char*& p, Field& field, bool last) {
    field.start = p;
    while (*p != '\0' && *p != ',') ++p;
    field.length = static_cast<size_t>(p - field.start);
    if (last) return *p == '\0';
    if (*p != ',') return false;
    ++p;
    return true;
}

// Fields are not NUL-terminated, so the lengths are compared first. Otherwise "1" would match the
// start of "1.5".
bool FieldIs(const Field& field, const char* text) {
    return field.length == std::strlen(text) && std::strncmp(field.start, text, field.length) == 0;
}

bool ParseBaud(const Field& field, uint32_t& baud) {
    if (field.length == 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < field.length; ++i) {
        const char c = field.start[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checking after each digit keeps the running value within 64 bits however long the field
        // is. "9600" builds 9, 96, 960, 9600.
        if (value > MaxBaud) return false;
    }
    if (value == 0) return false;
    baud = static_cast<uint32_t>(value);
    return true;
}

bool ParseParity(const Field& field, Parity& parity) {
    if (field.length != 1) return false;
    // Only ASCII capitals are folded, so 'N' finds the same entry as 'n'.
    const char c = field.start[0] >= 'A' && field.start[0] <= 'Z' ? static_cast<char>(field.start[0] - 'A' + 'a')
                                                                   : field.start[0];
    for (const ParityLetter& p : ParityLetters) {
        if (p.letter == c) {
            parity = p.parity;
            return true;
        }
    }
    return false;
}

bool ParseDataBits(const Field& field, int& dataBits) {
    if (field.length != 1 || field.start[0] < '5' || field.start[0] > '8') return false;
    dataBits = field.start[0] - '0';
    return true;
}

bool ParseStopBits(const Field& field, StopBits& stopBits) {
    for (const StopText& s : StopTexts) {
        if (FieldIs(field, s.text)) {
            stopBits = s.stopBits;
            return true;
        }
    }
    return false;
}

}  // namespace

ModeParts SplitMode(const char* mode) {
    const size_t length = std::strlen(mode);
    const char* colon = std::strrchr(mode, ':');
    // "/dev/ttyUSB0:9600,n,8,1" gives deviceLength 12 and settings "9600,n,8,1". A string with no
    // ':', or none followed by a ',', is all device.
    if (colon == nullptr || std::strchr(colon + 1, ',') == nullptr) return {length, nullptr};
    return {static_cast<size_t>(colon - mode), colon + 1};
}

bool ParseLineSettings(const char* text, LineSettings& settings) {
    const char* p = text;
    Field baud, parity, data, stop;
    // All four fields are split before any is parsed, so a wrong count fails without parsing
    // anything. An empty field such as "9600,,8,1" splits but fails its parser.
    if (!NextField(p, baud, false) || !NextField(p, parity, false) || !NextField(p, data, false) ||
        !NextField(p, stop, true)) {
        return false;
    }
    // Results go into a local copy first, so `settings` changes only when every check has passed.
    LineSettings parsed;
    if (!ParseBaud(baud, parsed.baud) || !ParseParity(parity, parsed.parity) ||
        !ParseDataBits(data, parsed.dataBits) || !ParseStopBits(stop, parsed.stopBits)) {
        return false;
    }
    if (parsed.stopBits == StopBits::OneAndHalf && parsed.dataBits != 5) return false;
    settings = parsed;
    return true;
}
