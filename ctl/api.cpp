// The API's JSON, written and read with nlohmann/json (Debian's
// nlohmann-json3-dev), without exceptions: a body that is not JSON is
// parsed as "discarded" and answered as bad-json.
#include "api.h"

#include "options.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>

namespace {

// One row of the table below: the HTTP status, the stable key a client can match on, and the
// message sent beside it.
struct ErrorInfo {
    int status;
    const char* key;
    const char* message;
};

// Indexed by ApiError.
const ErrorInfo Errors[] = {
    {200, "ok", ""},
    {400, "bad-request", "the request could not be read: malformed, or not complete within the time-out"},
    {400, "bad-json", "the body is not JSON"},
    {400, "bad-field", "the body must be an object with exactly the field this resource takes"},
    {400, "bad-hex", "a byte is two hex digits, D7 first, e.g. \"A5\""},
    {400, "bad-bit", "bits are 0 (D0) to 7 (D7)"},
    {401, "token-missing", "this server needs its token: Authorization: Bearer TOKEN, or ?token=TOKEN"},
    {401, "token-wrong", "the token is not this server's"},
    {403, "host", "the Host header must name this server by its IP address or localhost, and its port"},
    {403, "origin", "pages of another origin may not use this server"},
    {403, "read-only", "this server was started with --read-only"},
    {404, "not-found", "no such resource"},
    {405, "method", "the resource does not take this method"},
    {411, "length-required", "a body needs a Content-Length"},
    {413, "too-large", "the body is too large"},
    {414, "uri-too-long", "the request line is too long"},
    {431, "headers-too-large", "a header line, the number of headers or the head as a whole is too large"},
    {415, "media-type", "the body must be application/json"},
    {416, "range", "the range cannot be served"},
    {503, "too-many-streams", "too many event streams are open"},
    {501, "not-implemented", "this server does not know the method"},
    {500, "internal", "the server failed"},
};
// The rows follow the order of ApiError, not of status (431 comes before 415), and ApiStatus,
// ApiErrorKey and ErrorJson index them with no range check, so an error added to the enum without
// its row stops the build here.
static_assert(sizeof Errors / sizeof Errors[0] == ApiInternal + 1, "one entry for each ApiError");

// Indexed by PortCondition.
const char* const Conditions[] = {"ok", "refusing", "closed"};

// The mask keeps two digits for any int: 0x1A5 gives "A5" and 5 gives "05"; three chars hold the
// two digits and the ending '\0'.
std::string Hex(int byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte & 0xFF);
    return text;
}

// The one field of an object body, or null.
const nlohmann::json* OnlyField(const nlohmann::json& body, const char* name) {
    // Exactly one member is taken: {"outputs":"A5","x":1} holds the field yet gives null, as does
    // an array or a bare string.
    if (!body.is_object() || body.size() != 1) return nullptr;
    const auto found = body.find(name);
    return found != body.end() ? &*found : nullptr;
}

}  // namespace

std::string StateJson(const PanelState& s) {
    const nlohmann::json state = {
        {"port", s.port},           {"condition", Conditions[s.condition]}, {"outputs", Hex(s.outputs)},
        {"wanted", Hex(s.wanted)},  {"inputs", Hex(s.inputs)},              {"polls", s.polls},
        {"period_ms", s.periodMs},  {"read_only", s.readOnly != 0},         {"change", s.change},
    };
    // The replace handler is what puts U+FFFD for bytes that are not UTF-8; with the default
    // handler the dump would throw instead.
    return state.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int ApiStatus(int error) { return Errors[error].status; }

const char* ApiErrorKey(int error) { return Errors[error].key; }

std::string ErrorJson(int error) {
    const nlohmann::json body = {{"error", Errors[error].key}, {"message", Errors[error].message}};
    return body.dump();
}

int ParseOutputsBody(const std::string& body, int* outputs) {
    // No callback and exceptions off: text that is not JSON yields a discarded value instead of a
    // throw.
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return ApiBadJson;
    const nlohmann::json* field = OnlyField(parsed, "outputs");
    // The type is tested before get_ref, which would throw on another type, so {"outputs":165} is
    // bad-field, not bad-hex.
    if (field == nullptr || !field->is_string()) return ApiBadField;
    const std::string& text = field->get_ref<const std::string&>();
    // Two characters, each a hex digit: "5\u0000" is two characters, of
    // which the C string HexByte would read only one.
    const bool hex = text.size() == 2 && std::isxdigit(static_cast<unsigned char>(text[0])) &&
                     std::isxdigit(static_cast<unsigned char>(text[1]));
    // A negative result from HexByte is answered as bad-hex too.
    const int byte = hex ? HexByte(text.c_str()) : -1;
    if (byte < 0) return ApiBadHex;
    *outputs = byte;
    // ApiOk is 0, so a caller can test the result as "if (const int error = ...)".
    return ApiOk;
}

int ParseBitBody(const std::string& body, int* on) {
    const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return ApiBadJson;
    const nlohmann::json* field = OnlyField(parsed, "on");
    if (field == nullptr || !field->is_boolean()) return ApiBadField;
    *on = field->get<bool>() ? 1 : 0;
    return ApiOk;
}

int BitOfPath(const std::string& text) {
    // Exactly one character from '0' to '7': "3" gives 3, while "", "8", "07" and "-1" give -1.
    return text.size() == 1 && text[0] >= '0' && text[0] <= '7' ? text[0] - '0' : -1;
}
