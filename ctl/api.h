// The JSON of serio8ctl --serve's API (docs/panel.md): the state as it is
// answered and streamed, the request bodies, and the errors with their HTTP
// status codes. No sockets here, so that the unit tests prove every case.
#ifndef SERIO8_CTL_API_H
#define SERIO8_CTL_API_H

#include <string>

enum PortCondition {
    PortAnswering,  // "ok": the last exchange was answered
    PortRefusing,   // "refusing": the port refused line requests; it is being opened again
    PortClosed,     // "closed": opening it again failed so far
};

struct PanelState {
    std::string port;  // e.g. "Com3"
    int condition;     // PortCondition
    int outputs;       // what the last exchange sent
    int wanted;        // what the next exchange sends
    int inputs;        // what the last exchange read
    long long polls;   // exchanges done
    int periodMs;
    int readOnly;
    long long change;  // the number of the last change, as the event stream's id
};

// {"port":"Com3","condition":"ok","outputs":"81","wanted":"81","inputs":"A5",
//  "polls":12,"period_ms":100,"read_only":false,"change":3}. A port name that
// is not UTF-8 (a device path is any bytes) has U+FFFD for each byte that
// does not fit.
std::string StateJson(const PanelState& state);

// The errors, each with its status code and a stable key.
enum ApiError {
    ApiOk,
    ApiBadRequest,     // 400 bad-request: the request could not be read (or came too slowly)
    ApiBadJson,        // 400 bad-json
    ApiBadField,       // 400 bad-field: not the one field expected, or not of its type
    ApiBadHex,         // 400 bad-hex: not two hex digits
    ApiBadBit,         // 400 bad-bit: a bit other than 0..7
    ApiNoToken,        // 401 token-missing
    ApiWrongToken,     // 401 token-wrong
    ApiBadHost,        // 403 host
    ApiForeignOrigin,  // 403 origin
    ApiReadOnly,       // 403 read-only
    ApiNotFound,       // 404 not-found
    ApiMethod,         // 405 method
    ApiLength,         // 411 length-required: a body without Content-Length
    ApiTooLarge,       // 413 too-large
    ApiUriTooLong,     // 414 uri-too-long
    ApiHeadTooLarge,   // 431 headers-too-large: a header line, the count of headers or the head as a whole
    ApiMediaType,      // 415 media-type: a body that is not application/json
    ApiRange,          // 416 range
    ApiTooManyStreams, // 503 too-many-streams
    ApiNotImplemented, // 501 not-implemented: a method this server does not know
    ApiInternal,       // 500 internal
};

int ApiStatus(int error);
const char* ApiErrorKey(int error);

// {"error":"KEY","message":"..."}
std::string ErrorJson(int error);

// PUT /api/outputs: {"outputs":"A5"}. ApiOk with the byte in *outputs.
int ParseOutputsBody(const std::string& body, int* outputs);

// PUT /api/outputs/N: {"on":true}. ApiOk with 0 or 1 in *on.
int ParseBitBody(const std::string& body, int* on);

// N of /api/outputs/N: "0".."7", else -1.
int BitOfPath(const std::string& text);

#endif
