// serio8ctl --serve's decisions without a socket: who may use it (Host,
// Origin, token), what the API reads and writes, the feed of changes that
// the event streams take in order, the bounds a request is read within and
// the answer each request gets.
#include "access.h"
#include "api.h"
#include "events.h"
#include "httpface.h"
#include "httpread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- Access ------------------------------------------------------------------

const char Token[] = "0123456789abcdef0123456789abcdef";

struct AccessCase {
    const char* what;
    bool tokenNeeded;
    const char* host;
    const char* origin;
    const char* authorization;
    const char* param;
    int result;
};

const AccessCase AccessCases[] = {
    {"curl on loopback", false, "127.0.0.1:8080", "", "", "", AccessGranted},
    {"localhost, any case", false, "LocalHost:8080", "", "", "", AccessGranted},
    {"IPv6 loopback", false, "[::1]:8080", "", "", "", AccessGranted},
    {"a LAN address", true, "192.168.1.5:8080", "", "Bearer 0123456789abcdef0123456789abcdef", "", AccessGranted},
    {"the page's own origin", false, "127.0.0.1:8080", "http://127.0.0.1:8080", "", "", AccessGranted},
    {"the allowed origin", false, "127.0.0.1:8080", "http://hub:8123", "", "", AccessGranted},
    {"the token as a parameter", true, "10.0.0.2:8080", "", "", Token, AccessGranted},
    {"no Host", false, "", "", "", "", AccessBadHost},
    {"a name: DNS rebinding", false, "attacker.example:8080", "", "", "", AccessBadHost},
    {"a name ending in an address", false, "x.127.0.0.1:8080", "", "", "", AccessBadHost},
    {"another port", false, "127.0.0.1:8081", "", "", "", AccessBadHost},
    {"no port: 80", false, "127.0.0.1", "", "", "", AccessBadHost},
    {"a port with a leading zero", false, "127.0.0.1:08080", "", "", "", AccessBadHost},
    {"a foreign page", false, "127.0.0.1:8080", "http://attacker.example", "", "", AccessForeignOrigin},
    {"an opaque origin", false, "127.0.0.1:8080", "null", "", "", AccessForeignOrigin},
    {"the same host over https", false, "127.0.0.1:8080", "https://127.0.0.1:8080", "", "", AccessForeignOrigin},
    {"the origin before the token", true, "127.0.0.1:8080", "http://attacker.example", "", "", AccessForeignOrigin},
    {"no token", true, "192.168.1.5:8080", "", "", "", AccessNoToken},
    {"the scheme in lower case", true, "192.168.1.5:8080", "", "bearer 0123456789abcdef0123456789abcdef", "",
     AccessGranted},
    {"the scheme in capitals, two spaces", true, "192.168.1.5:8080", "", "BEARER  0123456789abcdef0123456789abcdef",
     "", AccessGranted},
    {"another scheme", true, "192.168.1.5:8080", "", "Basic 0123456789abcdef0123456789abcdef", "", AccessNoToken},
    {"a scheme that only starts so", true, "192.168.1.5:8080", "", "Bearerish 0123456789abcdef0123456789abcdef", "",
     AccessNoToken},
    {"a wrong token", true, "192.168.1.5:8080", "", "Bearer 0123456789abcdef0123456789abcdeF", "", AccessWrongToken},
    {"a prefix of the token", true, "192.168.1.5:8080", "", "Bearer 0123456789abcdef", "", AccessWrongToken},
    {"the token and more", true, "192.168.1.5:8080", "", "", "0123456789abcdef0123456789abcdef0", AccessWrongToken},
    {"the header wins over the parameter", true, "192.168.1.5:8080", "", "Bearer wrong-token-wrong-token", Token,
     AccessWrongToken},
};

// Each row runs against fresh rules, so the order of rows does not matter; `<< c.what` names the
// failing row, since every failure inside the loop points at the same line.
TEST(ServeAccess, EachRequest) {
    for (const AccessCase& c : AccessCases) {
        // The rules are the token, one extra allowed origin and the served port, in that order.
        // Only the token changes between rows: an empty token when `tokenNeeded` is false, `Token`
        // otherwise.
        const AccessRules rules = {c.tokenNeeded ? Token : "", "http://hub:8123", 8080};
        EXPECT_EQ(CheckAccess(rules, c.host, c.origin, c.authorization, c.param), c.result) << c.what;
    }
}

TEST(ServeAccess, AddressesAndTokens) {
    for (const char* host : {"127.0.0.1", "::1"}) EXPECT_EQ(AddressNeedsToken(host), 0) << host;
    for (const char* host : {"0.0.0.0", "127.0.0.2", "192.168.1.5", "::", "::ffff:127.0.0.1"}) {
        EXPECT_EQ(AddressNeedsToken(host), 1) << host;
    }
    EXPECT_EQ(TokenUsable(Token), 1);
    // A 21-character token of letters, digits and `-._~` is usable. Below, a 15-character token is
    // refused as too short, and so are a space, a `/` and non-ASCII bytes.
    EXPECT_EQ(TokenUsable("A-Za-z0-9._~A-Za-z0-9"), 1);
    for (const char* token : {"", "too-short-token", "a token with spaces", "0123456789abcdef/", "t\xC3\xB6ken-0123456789"}) {
        EXPECT_EQ(TokenUsable(token), 0) << token;
    }
    // The length bound is exact: 128 characters pass and 129 fail.
    EXPECT_EQ(TokenUsable(std::string(128, 'a')), 1);
    EXPECT_EQ(TokenUsable(std::string(129, 'a')), 0);
}

// ---- The API's JSON -------------------------------------------------------------

struct BodyCase {
    const char* body;
    int error;
    int value;  // when ApiOk
};

// The errors form layers. `ApiBadJson` is for text that is not one whole JSON value, such as
// trailing text. `ApiBadField` is for JSON of the wrong shape: an array, another key, an extra
// key, or a number. `ApiBadHex` is for a string that is not exactly two hex digits. Hex letters
// may be in either case, and white space is allowed around tokens but not inside the string.
TEST(ServeApi, OutputsBodies) {
    const BodyCase cases[] = {
        {R"({"outputs":"A5"})", ApiOk, 0xA5},
        {R"( { "outputs" : "0f" } )", ApiOk, 0x0F},
        {R"({"outputs":"FF"})", ApiOk, 0xFF},
        {"", ApiBadJson, 0},
        {"{", ApiBadJson, 0},
        {R"({"outputs":"A5"} x)", ApiBadJson, 0},
        {"outputs=A5", ApiBadJson, 0},
        {R"(["A5"])", ApiBadField, 0},
        {R"({"output":"A5"})", ApiBadField, 0},
        {R"({"outputs":"A5","more":1})", ApiBadField, 0},
        {R"({"outputs":165})", ApiBadField, 0},
        {R"({"outputs":"5"})", ApiBadHex, 0},
        {R"({"outputs":"1A5"})", ApiBadHex, 0},
        {R"({"outputs":"G1"})", ApiBadHex, 0},
        {R"({"outputs":" A"})", ApiBadHex, 0},
        {R"({"outputs":"5\u0000"})", ApiBadHex, 0},
        {R"({"outputs":"\u0000A"})", ApiBadHex, 0},
    };
    for (const BodyCase& c : cases) {
        // `value` starts at -1 and is checked only on `ApiOk`, so a parse that reports success
        // without writing shows up; on an error it may be left as it is.
        int value = -1;
        EXPECT_EQ(ParseOutputsBody(c.body, &value), c.error) << c.body;
        if (c.error == ApiOk) {
            EXPECT_EQ(value, c.value) << c.body;
        }
    }
}

TEST(ServeApi, BitBodiesAndPaths) {
    // `"on"` must be a JSON boolean. The number 1 and the string "true" are `ApiBadField`, while
    // "tru" is not JSON at all.
    const BodyCase cases[] = {
        {R"({"on":true})", ApiOk, 1}, {R"({"on":false})", ApiOk, 0}, {R"({"on":1})", ApiBadField, 0},
        {R"({"on":"true"})", ApiBadField, 0}, {R"({})", ApiBadField, 0}, {"tru", ApiBadJson, 0},
    };
    for (const BodyCase& c : cases) {
        int value = -1;
        EXPECT_EQ(ParseBitBody(c.body, &value), c.error) << c.body;
        if (c.error == ApiOk) {
            EXPECT_EQ(value, c.value) << c.body;
        }
    }
    // `BitOfPath` accepts only one decimal digit from 0 to 7. A leading zero, a sign, a space, a
    // hex form, 8, or an empty segment all give -1.
    for (int bit = 0; bit < 8; ++bit) EXPECT_EQ(BitOfPath(std::to_string(bit)), bit);
    for (const char* path : {"", "8", "-1", "01", "D0", " 1"}) EXPECT_EQ(BitOfPath(path), -1) << path;
}

TEST(ServeApi, StateAndErrors) {
    // The positional fields, as the expected text shows, are: port, condition, outputs 0x81,
    // wanted 0x83, inputs 0x0A, polls 1234, period 20 ms, read-only 1 (true), change 57. Keys come
    // out in alphabetical order, and bytes come out as two upper-case hex digits.
    const PanelState s = {"Com3", PortRefusing, 0x81, 0x83, 0x0A, 1234, 20, 1, 57};
    EXPECT_EQ(StateJson(s),
              R"({"change":57,"condition":"refusing","inputs":"0A","outputs":"81","period_ms":20,"polls":1234,)"
              R"("port":"Com3","read_only":true,"wanted":"83"})");
    // Every error has its own key, a status of 4xx or 5xx and a message.
    std::vector<std::string> keys;
    // The loop relies on the error codes running without gaps from `ApiBadRequest` to
    // `ApiInternal`. Each key is compared with all earlier ones to prove it is unique.
    for (int e = ApiBadRequest; e <= ApiInternal; ++e) {
        EXPECT_GE(ApiStatus(e), 400) << ApiErrorKey(e);
        for (const std::string& k : keys) EXPECT_NE(k, ApiErrorKey(e));
        keys.push_back(ApiErrorKey(e));
        EXPECT_NE(ErrorJson(e).find(std::string(R"("error":")") + ApiErrorKey(e) + "\""), std::string::npos);
    }
    // A port's name is any bytes: one that is not UTF-8 is still served.
    PanelState odd = s;
    // The two bytes 0xFF and 0xFE are not valid UTF-8. The expected JSON puts the same three-byte
    // sequence in place of each, so the rest of the name survives.
    odd.port = "/dev/serial/by-id/\xff\xfe-port0";
    EXPECT_NE(StateJson(odd).find("\"port\":\"/dev/serial/by-id/\xEF\xBF\xBD\xEF\xBF\xBD-port0\""), std::string::npos)
        << StateJson(odd);
}

// ---- The feed of changes ---------------------------------------------------------

TEST(ServeFeed, EveryChangeInOrderFromWhereTheStreamIs) {
    // The feed keeps the 4 latest changes. Numbers start at 1 and rise by one on each `Publish`,
    // and `Latest()` has number 0 before any change.
    ChangeFeed feed(4);
    std::vector<Change> got;
    EXPECT_EQ(feed.Latest().number, 0);
    EXPECT_EQ(feed.Since(0, 10, &got), FeedNothing);
    for (const char* json : {"a", "b", "c"}) feed.Publish(json);
    ASSERT_EQ(feed.Since(0, 10, &got), FeedChanges);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].number, 1);
    EXPECT_EQ(got[2].json, "c");
    ASSERT_EQ(feed.Since(2, 10, &got), FeedChanges);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].number, 3);
    EXPECT_EQ(feed.Since(3, 10, &got), FeedNothing);
    EXPECT_TRUE(got.empty());
    // More since than one write takes: behind, as if they were gone.
    EXPECT_EQ(feed.Since(0, 2, &got), FeedBehind);
    // Four kept: a stream that has seen 1 still gets 2..5; one that has seen
    // nothing has lost 1 and is told so.
    feed.Publish("d");
    feed.Publish("e");
    // After five publishes into 4 slots, changes 2..5 remain. A stream that has seen 1 gets all
    // four; one that has seen 0 needs change 1, which is gone, so it gets `FeedBehind`.
    ASSERT_EQ(feed.Since(1, 10, &got), FeedChanges);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.front().number, 2);
    EXPECT_EQ(got.back().json, "e");
    EXPECT_EQ(feed.Since(0, 10, &got), FeedBehind);
    EXPECT_EQ(feed.Latest().number, 5);
}

// ---- Reading a request within its bounds -----------------------------------------

struct ReadCase {
    // The label for a failing row, the raw bytes as they would arrive, and the code `ReadRequest`
    // must return.
    const char* what;
    std::string bytes;
    int error;
};

std::string Head(const std::string& requestLine, const std::string& more = "") {
    return requestLine + "\r\nHost: 127.0.0.1:8080\r\n" + more + "\r\n";
}

// Builds `count` distinct `X-i: 1` lines. Together with the Host that `Head` adds,
// `Fields(MaxHeaderFields - 1)` brings the head to exactly `MaxHeaderFields` fields.
std::string Fields(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": 1\r\n";
    return text;
}

// Bounds are judged before meaning. An unknown method with a huge Content-Length gets 501 without
// its body being read, and a huge length with no body sent is `ApiTooLarge` rather than a cut
// body. The request line bound counts its CRLF: `"GET /"` plus n characters plus `" HTTP/1.1"` is
// n+14 bytes. With n = `MaxRequestLine` - 16, the line plus CRLF is exactly `MaxRequestLine`. A
// chunked body is refused like a missing length. The NUL case passes its length, 28, so the
// embedded NUL is kept.
TEST(ServeRead, BoundsBeforeRules) {
    const std::string json = "Content-Type: application/json\r\n";
    const ReadCase cases[] = {
        {"a plain GET", Head("GET /api/state HTTP/1.1"), ApiOk},
        {"a PUT with its body", Head("PUT /api/outputs HTTP/1.1", json + "Content-Length: 16\r\n") + R"({"outputs":"A5"})",
         ApiOk},
        {"the longest request line", Head("GET /" + std::string(MaxRequestLine - 16, 'a') + " HTTP/1.1"), ApiOk},
        {"a request line one longer", Head("GET /" + std::string(MaxRequestLine - 15, 'a') + " HTTP/1.1"),
         ApiUriTooLong},
        {"a request line without end", "GET /" + std::string(MaxHead + 100, 'a'), ApiUriTooLong},
        {"a header line too long", Head("GET / HTTP/1.1", "X: " + std::string(MaxHeaderLine, 'x') + "\r\n"),
         ApiHeadTooLarge},
        {"a header line without end", "GET / HTTP/1.1\r\nX: " + std::string(MaxHead, 'x'), ApiHeadTooLarge},
        {"the most header fields", Head("GET / HTTP/1.1", Fields(MaxHeaderFields - 1)), ApiOk},
        {"one field more", Head("GET / HTTP/1.1", Fields(MaxHeaderFields)), ApiHeadTooLarge},
        {"a head too large in all", Head("GET / HTTP/1.1", Fields(MaxHead / 10)), ApiHeadTooLarge},
        {"a body too large", Head("PUT /api/outputs HTTP/1.1", json + "Content-Length: 1025\r\n") + std::string(1025, ' '),
         ApiTooLarge},
        {"a huge length, no body sent", Head("PUT /api/outputs HTTP/1.1", json + "Content-Length: 600000000\r\n"),
         ApiTooLarge},
        {"a PUT without a length", Head("PUT /api/outputs HTTP/1.1", json), ApiLength},
        {"a body in chunks", Head("PUT /api/outputs HTTP/1.1", json + "Transfer-Encoding: chunked\r\n") + "5\r\n{...}\r\n0\r\n\r\n",
         ApiLength},
        {"an unknown method's body is not read", Head("PRI * HTTP/1.1", "Content-Length: 600000000\r\n"),
         ApiNotImplemented},
        {"two Hosts", Head("GET / HTTP/1.1", "Host: 10.0.0.1:8080\r\n"), ApiBadRequest},
        {"a head cut short", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", ApiBadRequest},
        {"a body cut short", Head("PUT /api/outputs HTTP/1.1", json + "Content-Length: 16\r\n") + "{", ApiBadRequest},
        {"one word", "GARBAGE\r\n\r\n", ApiBadRequest},
        {"no version", Head("GET /api/state"), ApiBadRequest},
        {"a NUL in a header", std::string("GET / HTTP/1.1\r\nHost: 1\0\r\n\r\n", 28), ApiBadRequest},
    };
    for (const ReadCase& c : cases) {
        HttpRequest request;
        // `ReadRequest` sees the whole buffer at once, so a head without its blank line is
        // `ApiBadRequest`, not a wait for more bytes.
        const int got = ReadRequest(c.bytes.data(), c.bytes.size(), &request);
        EXPECT_EQ(got, c.error) << c.what << ": got " << ApiErrorKey(got) << ", expected " << ApiErrorKey(c.error);
    }
}

// Header names match in any case (`host`, `ORIGIN`). The target is split at `?`, and the query is
// kept undecoded. The body is exactly the Content-Length bytes, 11 here.
TEST(ServeRead, TheRequestAsTheRulesSeeIt) {
    const std::string bytes =
        "PUT /api/outputs/3?token=a%2Db+c HTTP/1.1\r\nhost: 127.0.0.1:8080\r\nORIGIN: http://x\r\n"
        "Authorization: Bearer t\r\nContent-Type: application/json\r\nLast-Event-ID: ab-3\r\n"
        "Content-Length: 11\r\n\r\n{\"on\":true}";
    HttpRequest r;
    ASSERT_EQ(ReadRequest(bytes.data(), bytes.size(), &r), ApiOk);
    EXPECT_EQ(r.method, MethodPut);
    EXPECT_EQ(r.path, "/api/outputs/3");
    EXPECT_EQ(r.query, "token=a%2Db+c");
    EXPECT_EQ(r.host, "127.0.0.1:8080");
    EXPECT_EQ(r.origin, "http://x");
    EXPECT_EQ(r.authorization, "Bearer t");
    EXPECT_EQ(r.contentType, "application/json");
    EXPECT_EQ(r.lastEventId, "ab-3");
    EXPECT_EQ(r.body, R"({"on":true})");
}

// ---- The answer each request gets -------------------------------------------------

// A server on 127.0.0.1:8080 with token `Token` and run "r1", at change 3,
// whose writes go to a loop that is not running.
struct Served {
    // The loop is never started. `LoopOutputs` gives the context somewhere to send writes, so a
    // PUT can be answered without a port.
    ExchangeLoop loop;
    ServeContext c;
    Served() {
        c.outputs = LoopOutputs(loop);
        // No extra origin is allowed, so only the page's own origin passes; the port is 8080.
        c.rules = {Token, "", 8080};
        c.run = "r1";
        // The state's change number, 3, matches the three changes published below, so the feed's
        // latest and the state agree.
        c.state = {"Com3", PortAnswering, 0, 0, 0xA5, 1, 100, 0, 3};
        for (const char* json : {"{1}", "{2}", "{3}"}) c.feed.Publish(json);
    }
};

// Builds a request the way `ReadRequest` would leave it, with a valid Host and the right bearer
// token, so each case changes only what it tests. Without a `?`, `substr(0, npos)` is the whole
// target and the query is empty.
HttpRequest Request(int method, const std::string& target, const std::string& body = "") {
    HttpRequest r;
    r.method = method;
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    r.query = q == std::string::npos ? "" : target.substr(q + 1);
    r.host = "127.0.0.1:8080";
    r.authorization = std::string("Bearer ") + Token;
    r.contentType = "application/json";
    r.body = body;
    return r;
}

struct RouteCase {
    const char* what;
    HttpRequest request;
    int status;
    const char* allow;  // the Allow header, or null for none
};

// A fresh `Served` for each case keeps stream counts and feed state from carrying over. Bit 8
// matches the route but fails `BitOfPath`, so it gets 400, while deeper or empty segments get 404.
// A 405 lists the allowed methods: HEAD is allowed for the page and the state, but not for the
// event stream. OPTIONS gets 403 because no extra origin is allowed.
TEST(ServeRoutes, EachMethodAndPath) {
    HttpRequest noToken = Request(MethodGet, "/api/state");
    noToken.authorization = "";
    HttpRequest tokenInQuery = noToken;
    tokenInQuery.query = std::string("x=1&token=") + Token;
    const RouteCase cases[] = {
        {"the page", Request(MethodGet, "/"), 200, nullptr},
        {"the page's head", Request(MethodHead, "/"), 200, nullptr},
        {"the state", Request(MethodGet, "/api/state"), 200, nullptr},
        {"all outputs", Request(MethodPut, "/api/outputs", R"({"outputs":"A5"})"), 200, nullptr},
        {"one output", Request(MethodPut, "/api/outputs/7", R"({"on":true})"), 200, nullptr},
        {"bit 8", Request(MethodPut, "/api/outputs/8", R"({"on":true})"), 400, nullptr},
        {"a deeper path", Request(MethodPut, "/api/outputs/7/x", R"({"on":true})"), 404, nullptr},
        {"an empty bit", Request(MethodPut, "/api/outputs/", R"({"on":true})"), 404, nullptr},
        {"a POST of the outputs", Request(MethodPost, "/api/outputs", "{}"), 405, "PUT"},
        {"a GET of one output", Request(MethodGet, "/api/outputs/1"), 405, "PUT"},
        {"a DELETE of the state", Request(MethodDelete, "/api/state"), 405, "GET, HEAD"},
        {"a PATCH of the page", Request(MethodPatch, "/", "{}"), 405, "GET, HEAD"},
        {"the stream's head", Request(MethodHead, "/api/events"), 405, "GET"},
        {"nothing there", Request(MethodGet, "/api/nothing"), 404, nullptr},
        {"a path that only starts so", Request(MethodGet, "/api/stateful"), 404, nullptr},
        {"an unknown method", Request(MethodOther, "/api/state"), 501, nullptr},
        {"no token", noToken, 401, nullptr},
        {"the token in the query", tokenInQuery, 200, nullptr},
        {"a preflight without CORS", Request(MethodOptions, "/api/outputs"), 403, nullptr},
    };
    for (const RouteCase& rc : cases) {
        Served s;
        const HttpAnswer a = AnswerRequest(s.c, rc.request);
        std::string allow;
        for (const auto& h : a.headers) {
            if (h.first == "Allow") allow = h.second;
        }
        EXPECT_EQ(a.status, rc.status) << rc.what << ": " << a.body;
        // A missing Allow header reads as an empty string, which is what a null `allow` expects.
        EXPECT_EQ(allow, rc.allow != nullptr ? rc.allow : "") << rc.what;
        EXPECT_FALSE(a.stream) << rc.what;
    }
}

struct ResumeCase {
    const char* what;
    const char* lastEventId;
    const char* first;  // what the stream's first text holds after its retry line
};

// Last-Event-ID is run, dash, number. The client resumes after that number only when the run is
// "r1", the number is not past the latest, and its successors are still kept. Any other value,
// including a bare number, gets the latest state once. Every stream starts at 3, then `StreamNext`
// returns "" until a new change is published, and then moves `after` to 4.
TEST(ServeRoutes, StreamsFromWhereTheClientIs) {
    const ResumeCase cases[] = {
        {"a new client: the state", "", "id: r1-3\nevent: state\ndata: {3}\n\n"},
        {"back after 1: 2 and 3", "r1-1", "id: r1-2\nevent: state\ndata: {2}\n\nid: r1-3\nevent: state\ndata: {3}\n\n"},
        {"up to date: nothing yet", "r1-3", ""},
        {"a change to come: the state", "r1-9", "id: r1-3\nevent: state\ndata: {3}\n\n"},
        {"another run's id: the state", "q7-1", "id: r1-3\nevent: state\ndata: {3}\n\n"},
        {"the last format, a number alone: the state", "2", "id: r1-3\nevent: state\ndata: {3}\n\n"},
        {"not a number: the state", "r1-x", "id: r1-3\nevent: state\ndata: {3}\n\n"},
    };
    for (const ResumeCase& rc : cases) {
        Served s;
        HttpRequest r = Request(MethodGet, "/api/events");
        r.lastEventId = rc.lastEventId;
        const HttpAnswer a = AnswerRequest(s.c, r);
        ASSERT_TRUE(a.stream) << rc.what;
        // Each stream's text begins with the retry line and a blank line, before any event.
        EXPECT_EQ(a.body, std::string("retry: 1000\n\n") + rc.first) << rc.what;
        EXPECT_EQ(a.streamAfter, 3) << rc.what;
        long long after = a.streamAfter;
        EXPECT_EQ(StreamNext(s.c, &after), "") << rc.what;
        s.c.feed.Publish("{4}");
        EXPECT_EQ(StreamNext(s.c, &after), "id: r1-4\nevent: state\ndata: {4}\n\n") << rc.what;
        EXPECT_EQ(after, 4) << rc.what;
    }
}

// The context counts open streams. Once `MaxStreams` are open, one more gets 503 and no stream,
// and `StreamEnded` frees a slot, so a caller must report each stream that ends.
TEST(ServeRoutes, StreamsAtMostTheirNumber) {
    Served s;
    for (int i = 0; i < MaxStreams; ++i) ASSERT_TRUE(AnswerRequest(s.c, Request(MethodGet, "/api/events")).stream);
    const HttpAnswer refused = AnswerRequest(s.c, Request(MethodGet, "/api/events"));
    EXPECT_EQ(refused.status, 503);
    EXPECT_FALSE(refused.stream);
    StreamEnded(s.c);
    EXPECT_TRUE(AnswerRequest(s.c, Request(MethodGet, "/api/events")).stream);
}

}  // namespace
