// Reading a request for serio8ctl --serve, within bounds that hold before any
// rule looks at it: what a client may make the server keep, and for how
// long. The parser is Boost.Beast's (Debian's libboost1.74-dev); the bounds
// are checked here, without a socket, so that the unit tests and the fuzzer
// go through the very checks the server makes.
//
//   what                          bound       past it
//   request line                  8 KiB       414 uri-too-long
//   one header line               8 KiB       431 headers-too-large
//   header fields                 64          431 headers-too-large
//   the head as a whole           16 KiB      431 headers-too-large
//   body (Content-Length)         1 KiB       413 too-large; none without a length: 411
//   body of an unknown method     not read    501 not-implemented
//   the whole request             5 s         400 bad-request, then closed
//   each write to a client        5 s         closed
//   connections reading at once   128         the oldest of them closed
//   event streams                 32          503 too-many-streams
//   after an answer               1 s, 64 KiB of what the client still sends is read and dropped, then closed
#ifndef SERIO8_CTL_HTTPREAD_H
#define SERIO8_CTL_HTTPREAD_H

#include "httpface.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>

const size_t MaxRequestLine = 8192;
const size_t MaxHeaderLine = 8192;
const size_t MaxHeaderFields = 64;
const size_t MaxHead = 16384;
const size_t MaxBody = 1024;
const int RequestDeadlineMs = 5000;
const int WriteDeadlineMs = 5000;
const int MaxReading = 128;
const int LingerMs = 1000;
const size_t LingerBytes = 65536;

typedef boost::beast::http::request_parser<boost::beast::http::string_body> RequestParser;

// Sets the parser's own bound, the head's; CheckHead makes the others.
void LimitParser(RequestParser& parser);

// After the head was read: ApiOk, or the error that answers the request
// without reading its body.
int CheckHead(const RequestParser& parser);

// After reading the head failed with `error` (not a closed connection):
// the error to answer with, from the bytes received so far.
int HeadReadError(const boost::beast::error_code& error, const char* received, size_t size);

// The request as the rules see it, once the parser is done.
HttpRequest RequestOf(const RequestParser& parser);

// A whole request in one buffer, through the same checks: ApiOk with
// *request filled, or the error it is answered with (a request cut short is
// ApiBadRequest, as it is at the deadline).
int ReadRequest(const char* bytes, size_t size, HttpRequest* request);

#endif
