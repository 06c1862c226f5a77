// The bounds of a request, checked on Beast's parser.
#include "httpread.h"

#include <boost/beast/http/error.hpp>
#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <cstring>
#include <limits>

namespace http = boost::beast::http;

namespace {

std::string Text(boost::beast::string_view view) { return std::string(view.data(), view.size()); }

bool TakesBody(int method) { return method == MethodPut || method == MethodPost || method == MethodPatch; }

}  // namespace

void LimitParser(RequestParser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(MaxHead));
    // The body's bound is CheckHead's, on the Content-Length: the parser's
    // own would refuse a large length before the method is looked at, and
    // an unknown method is refused whatever length it claims.
    // (Beast 1.74 takes "none" here for a limit of 0: the largest length
    // stands for none.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

int CheckHead(const RequestParser& parser) {
    const auto& head = parser.get();
    const int method = MethodOf(Text(head.method_string()));
    // Its body, whatever it claims, is never read.
    if (method == MethodOther) return ApiNotImplemented;
    if (head.method_string().size() + head.target().size() + sizeof " HTTP/1.1\r\n" > MaxRequestLine) {
        return ApiUriTooLong;
    }
    size_t fields = 0;
    size_t hosts = 0;
    for (const auto& field : head) {
        if (++fields > MaxHeaderFields) return ApiHeadTooLarge;
        if (field.name_string().size() + sizeof ": \r\n" + field.value().size() > MaxHeaderLine) {
            return ApiHeadTooLarge;
        }
        if (field.name() == http::field::host) ++hosts;
    }
    // Two Hosts would let the rules and a proxy in front see two servers.
    if (hosts > 1) return ApiBadRequest;
    // A body whose end only the client's stopping tells, or told in chunks,
    // is refused before it is read.
    if (head.find(http::field::transfer_encoding) != head.end()) return ApiLength;
    if (TakesBody(method) && !parser.content_length()) return ApiLength;
    if (parser.content_length() && *parser.content_length() > MaxBody) return ApiTooLarge;
    return ApiOk;
}

int HeadReadError(const boost::beast::error_code& error, const char* received, size_t size) {
    if (error == http::error::body_limit) return ApiTooLarge;
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        // No line ended yet: it is the request line that has no end.
        return std::memchr(received, '\n', size) == nullptr ? ApiUriTooLong : ApiHeadTooLarge;
    }
    return ApiBadRequest;
}

HttpRequest RequestOf(const RequestParser& parser) {
    const auto& head = parser.get();
    HttpRequest r;
    r.method = MethodOf(Text(head.method_string()));
    const std::string target = Text(head.target());
    const size_t question = target.find('?');
    r.path = target.substr(0, question);
    r.query = question == std::string::npos ? "" : target.substr(question + 1);
    const struct {
        const char* name;
        std::string* value;
    } wanted[] = {{"Host", &r.host},
                  {"Origin", &r.origin},
                  {"Authorization", &r.authorization},
                  {"Content-Type", &r.contentType},
                  {"Last-Event-ID", &r.lastEventId}};
    for (const auto& w : wanted) {
        const auto found = head.find(w.name);
        if (found != head.end()) *w.value = Text(found->value());
    }
    r.body = head.body();
    return r;
}

int ReadRequest(const char* bytes, size_t size, HttpRequest* request) {
    RequestParser parser;
    LimitParser(parser);
    boost::beast::error_code error;
    size_t used = 0;
    while (!parser.is_header_done()) {
        const size_t n = parser.put(boost::asio::buffer(bytes + used, size - used), error);
        used += n;
        if (error == http::error::need_more) return ApiBadRequest;  // cut short: the deadline's case
        if (error) return HeadReadError(error, bytes, used);
        if (n == 0) return ApiBadRequest;
    }
    if (const int refused = CheckHead(parser)) return refused;
    while (!parser.is_done()) {
        const size_t n = parser.put(boost::asio::buffer(bytes + used, size - used), error);
        used += n;
        if (error == http::error::need_more) return ApiBadRequest;
        if (error) return error == http::error::body_limit ? ApiTooLarge : ApiBadRequest;
        if (n == 0) return ApiBadRequest;
    }
    *request = RequestOf(parser);
    return ApiOk;
}
