// The MQTT face's formats: the broker's URL, the topics, the commands and
// the discovery JSON (nlohmann/json, as api.cpp).
#include "mqtt.h"

#include "options.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

// A scheme the face accepts: the text a URL must start with, whether it asks for TLS (copied to
// MqttOptions::tls), and the port taken when the URL names none.
struct Scheme {
    const char* prefix;
    int tls;
    int port;
};

const Scheme Schemes[] = {{"mqtt://", 0, 1883}, {"mqtts://", 1, 8883}};

const char UrlForm[] = "--mqtt takes mqtt://[USER@]HOST[:PORT] or mqtts://..., not %s";

// Writes the reason, cut to `size` by snprintf, and returns 0 so that ParseMqttUrl can return it
// as its own failure.
int Refuse(char* why, int size, const char* format, const char* what) {
    std::snprintf(why, static_cast<size_t>(size), format, what);
    return 0;
}

bool IdCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A host as a URL holds it: a name or IPv4 address of letters, digits, '-',
// '.' and '_', or an IPv6 literal in brackets.
bool HostText(const char* text, size_t length) {
    if (length == 0) return false;
    // An IPv6 literal needs its closing bracket and something between the brackets, so "[]" is
    // refused; the loop then checks only what lies inside.
    const bool v6 = text[0] == '[';
    if (v6 && (length < 3 || text[length - 1] != ']')) return false;
    for (size_t i = v6 ? 1 : 0; i < (v6 ? length - 1 : length); ++i) {
        const char c = text[i];
        // OR-ing 0x20 folds 'A'..'F' onto 'a'..'f', so hex digits of either case pass.
        const bool ok = v6 ? ((c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || c == ':' || c == '.')
                           : IdCharacter(c) || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The bit of ".../output/N/set": N, or -1.
int BitOfTopic(const std::string& topic, const std::string& head) {
    const std::string tail = "/set";
    // The topic must be exactly HEAD, one character and "/set": with HEAD
    // "serio8/ttyUSB0/output/", ".../output/3/set" gives 3, ".../output/10/set" fails on length
    // and ".../output/8/set" on the digit.
    if (topic.size() != head.size() + 1 + tail.size()) return -1;
    if (topic.compare(0, head.size(), head) != 0 || topic.compare(head.size() + 1, tail.size(), tail) != 0) return -1;
    const char n = topic[head.size()];
    return n >= '0' && n <= '7' ? n - '0' : -1;
}

}  // namespace

// Reads left to right: the scheme, an optional USER@, the host, an optional :PORT; each refusal
// but the password's quotes the whole URL through UrlForm.
int ParseMqttUrl(const char* url, MqttOptions* o, char* why, int size) {
    const Scheme* scheme = nullptr;
    for (const Scheme& s : Schemes) {
        if (std::strncmp(url, s.prefix, std::strlen(s.prefix)) == 0) scheme = &s;
    }
    if (scheme == nullptr || std::strlen(url) > 300) return Refuse(why, size, UrlForm, url);
    const char* rest = url + std::strlen(scheme->prefix);
    // No path, query or password: a password on the command line is seen by
    // every user of the machine (ps).
    const char* at = std::strchr(rest, '@');
    if (at != nullptr) {
        const size_t length = static_cast<size_t>(at - rest);
        // A ':' before the '@' can only be USER:PASSWORD, so it is refused with a pointer to the
        // password's other sources.
        if (std::memchr(rest, ':', length) != nullptr) {
            return Refuse(why, size, "%s", "--mqtt: no password in the URL; give it with --mqtt-password-file FILE "
                                           "or SERIO8_MQTT_PASSWORD");
        }
        // The user must fit in o->user with its NUL: 1 to 127 characters.
        if (length == 0 || length >= sizeof o->user) return Refuse(why, size, UrlForm, url);
        for (size_t i = 0; i < length; ++i) {
            // Only printable ASCII without space or '/' is taken as a user.
            if (rest[i] <= ' ' || rest[i] > '~' || rest[i] == '/') return Refuse(why, size, UrlForm, url);
        }
        std::memcpy(o->user, rest, length);
        o->user[length] = '\0';
        rest = at + 1;
    } else {
        o->user[0] = '\0';
    }
    const char* close = std::strrchr(rest, ']');
    // The port's colon is sought only after the last ']', so colons inside an IPv6 literal are
    // never taken for it: "[::1]:1884" gives host text "[::1]" and port 1884, "[::1]" alone the
    // default port.
    const char* colon = std::strrchr(close != nullptr ? close : rest, ':');
    const size_t hostLength = colon != nullptr ? static_cast<size_t>(colon - rest) : std::strlen(rest);
    if (!HostText(rest, hostLength)) return Refuse(why, size, UrlForm, url);
    o->port = scheme->port;
    if (colon != nullptr) {
        // DecimalNumber refuses an empty port ("host:"), a leading zero, 0 and anything over
        // 65535.
        const long port = DecimalNumber(colon + 1, 1, 65535);
        if (port < 0) return Refuse(why, size, UrlForm, url);
        o->port = static_cast<int>(port);
    }
    // Brackets are dropped from the stored host: "[::1]" (hostLength 5) keeps "::1" (kept 3).
    const size_t skip = rest[0] == '[' ? 1 : 0;
    const size_t kept = hostLength - 2 * skip;
    if (kept >= sizeof o->host) return Refuse(why, size, UrlForm, url);
    std::memcpy(o->host, rest + skip, kept);
    o->host[kept] = '\0';
    o->tls = scheme->tls;
    o->url = url;
    return 1;
}

int MqttIdUsable(const char* text) {
    const size_t length = std::strlen(text);
    if (length < 1 || length >= static_cast<size_t>(MqttLevelSize)) return 0;
    for (size_t i = 0; i < length; ++i) {
        if (!IdCharacter(text[i])) return 0;
    }
    return 1;
}

int MqttPrefixUsable(const char* text) {
    const size_t length = std::strlen(text);
    if (length < 1 || length >= static_cast<size_t>(MqttPrefixSize)) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '/') {
            // A '/' first, last or doubled would make an empty level, so "a//b" and "a/" are
            // refused while "home/serio8" passes; MQTT's '+' and '#' fail as non-id characters.
            if (i == 0 || i + 1 == length || text[i + 1] == '/') return 0;  // no empty level
        } else if (!IdCharacter(c) && c != '.') {
            return 0;
        }
    }
    return 1;
}

void MqttIdOf(const char* portName, char* id, int size) {
    const char* start = portName;
    // Starts after the last '/' or '\', so "/dev/ttyUSB0" gives "ttyUSB0".
    for (const char* p = portName; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') start = p + 1;
    }
    int used = 0;
    // Characters an id cannot hold become '_' ("sim:loopback" gives "sim_loopback"), and at most
    // 64 are copied, fewer when `size` is smaller.
    for (const char* p = start; *p != '\0' && used + 1 < size && used + 1 < MqttLevelSize; ++p) {
        id[used++] = IdCharacter(*p) ? *p : '_';
    }
    if (used == 0) used = std::snprintf(id, static_cast<size_t>(size), "board");
    id[used] = '\0';
}

std::string MqttTopic(const MqttOptions& o, const char* leaf) {
    return std::string(o.prefix) + "/" + o.id + "/" + leaf;
}

std::string MqttHex(int byte) {
    char text[3];
    // Masking keeps two digits whatever the int: 0x1A5 gives "A5", -1 gives "FF".
    std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
    return text;
}

const char* MqttOnOff(int on) { return on != 0 ? "ON" : "OFF"; }

MqttCommand ParseMqttCommand(const MqttOptions& o, const char* topic, const char* payload, int length,
                             const char** why) {
    const MqttCommand none = {MqttNoCommand, 0, -1};
    // The length is checked before any copy, so `text` always has room for the payload and its
    // NUL.
    if (length < 0 || length > MqttCommandMost) {
        *why = "payload too long";
        return none;
    }
    char text[MqttCommandMost + 1];
    // An empty message comes without a payload at all (null).
    if (length > 0) std::memcpy(text, payload, static_cast<size_t>(length));
    text[length] = '\0';
    // A payload with a NUL inside reads shorter than its length: "O", NUL, "N" of length 3 has
    // strlen 1.
    if (std::strlen(text) != static_cast<size_t>(length)) {
        *why = "a NUL in the payload";
        return none;
    }
    const std::string t = topic;
    if (t == MqttTopic(o, "outputs/set")) {
        // HexByte also takes one digit, so the length check is what makes exactly two required:
        // "a5" gives 0xA5, "5" is refused.
        const int byte = length == 2 ? HexByte(text) : -1;
        if (byte < 0) {
            *why = "not two hex digits";
            return none;
        }
        return {MqttSetOutputs, byte, -1};
    }
    const int bit = BitOfTopic(t, MqttTopic(o, "output/"));
    if (bit < 0) {
        *why = "not a command topic";
        return none;
    }
    // Compares exactly with "OFF" (on 0) then "ON" (on 1), so "on" or "ON " is refused.
    for (int on = 0; on < 2; ++on) {
        if (std::strcmp(text, MqttOnOff(on)) == 0) return {MqttSetBit, on, bit};
    }
    *why = "not ON or OFF";
    return none;
}

namespace {

// An output is a switch; with --read-only no command is taken, so it is a
// binary sensor instead, under an object id of its own (the inputs' are dN).
std::string DiscoveryTopic(const MqttOptions& o, int output, int readOnly, int bit) {
    // Inputs and read-only outputs are both binary sensors, so the object id tells them apart:
    // output bit 2 read-only gives "HA/binary_sensor/ID/output_d2/config", writable
    // "HA/switch/ID/d2/config", input bit 2 "HA/binary_sensor/ID/d2/config".
    const char* component = output != 0 && readOnly == 0 ? "/switch/" : "/binary_sensor/";
    const char* object = output != 0 && readOnly != 0 ? "/output_d" : "/d";
    return std::string(o.haPrefix) + component + o.id + object + std::to_string(bit) + "/config";
}

}  // namespace

std::string MqttDiscoveryTopic(const MqttOptions& o, int output, int bit) {
    return DiscoveryTopic(o, output, o.readOnly, bit);
}

std::string MqttRetiredDiscoveryTopic(const MqttOptions& o, int bit) {
    // The topic the opposite mode uses for the same output bit: a read-only run gets the switch's
    // topic, a writable run the binary sensor's.
    return DiscoveryTopic(o, 1, o.readOnly == 0 ? 1 : 0, bit);
}

std::string MqttDiscoveryJson(const MqttOptions& o, const char* version, int output, int bit) {
    const std::string n = std::to_string(bit);
    const std::string kind = output != 0 ? "output" : "input";
    const std::string state = MqttTopic(o, (kind + "/" + n).c_str());
    nlohmann::json config = {
        {"name", (output != 0 ? "Output D" : "Input D") + n},
        {"unique_id", std::string("serio8_") + o.id + "_" + kind + "_d" + n},
        {"state_topic", state},
        {"payload_on", MqttOnOff(1)},
        {"payload_off", MqttOnOff(0)},
        {"availability_topic", MqttTopic(o, "status")},
        {"payload_available", "online"},
        {"payload_not_available", "offline"},
        {"device",
         {{"identifiers", {std::string("serio8_") + o.id}},
          {"name", std::string("serio8 ") + o.id},
          {"model", "serio8 board (CD4094 outputs, CD4021 inputs)"},
          {"sw_version", version}}},
    };
    if (output != 0 && o.readOnly == 0) {
        // The command topic is the state topic plus "/set", P/ID/output/N/set, the form
        // ParseMqttCommand reads through BitOfTopic.
        config["command_topic"] = state + "/set";
        config["state_on"] = MqttOnOff(1);
        config["state_off"] = MqttOnOff(0);
    }
    return config.dump();
}
