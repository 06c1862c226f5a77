// The resources of serio8ctl --serve and their answers (docs/panel.md).
#include "httpface.h"

#include <cstring>

// The page, ctl/panel/panel.html, compiled in by ctl/CMakeLists.txt.
extern const unsigned char PanelPage[];
extern const std::size_t PanelPageSize;

namespace {

// Copies the state and calls c.outputs.now, both under c.mutex; wanted comes from that call, not
// from the copied state.
PanelState Snapshot(ServeContext& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    PanelState s = c.state;
    s.wanted = c.outputs.now(c.outputs.loop);
    return s;
}

HttpAnswer StateAnswer(ServeContext& c) {
    HttpAnswer a;
    a.type = "application/json";
    a.body = StateJson(Snapshot(c));
    return a;
}

// Indexed by AccessResult.
const int AccessErrors[] = {ApiOk, ApiBadHost, ApiForeignOrigin, ApiNoToken, ApiWrongToken};

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// The value of NAME in a query "a=1&b=2", with %XX and '+' decoded; "" when absent.
std::string QueryParam(const std::string& query, const char* name) {
    // Pairs are split at '&', and the first whose name matches exactly and is followed by '='
    // wins: in "a=1&tokenx=2&token=ab%2Fc+d", "token" gives "ab/c d". An escape that is not two
    // hex digits inside the pair, as "%G1" or a trailing "%4", is kept as it stands.
    const size_t n = std::strlen(name);
    for (size_t start = 0; start < query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        if (end - start > n && query.compare(start, n, name) == 0 && query[start + n] == '=') {
            std::string value;
            for (size_t i = start + n + 1; i < end; ++i) {
                const int high = query[i] == '%' && i + 2 < end ? HexDigit(query[i + 1]) : -1;
                const int low = high >= 0 ? HexDigit(query[i + 2]) : -1;
                if (low >= 0) {
                    value += static_cast<char>(high * 16 + low);
                    i += 2;
                } else {
                    value += query[i] == '+' ? ' ' : query[i];
                }
            }
            return value;
        }
        start = end + 1;
    }
    return "";
}

enum Use { Reading, Writing };

// Every request but the preflight passes here first: ApiOk, or the error
// that refuses it. `a` gets the CORS headers an allowed origin needs.
int Admit(ServeContext& c, const HttpRequest& r, HttpAnswer& a, int use) {
    // The CORS headers go on before access is checked, and Refused keeps them, so a page of an
    // allowed origin can read the error answer too.
    if (OriginAllowed(c.rules, r.origin)) {
        a.headers.push_back({"Access-Control-Allow-Origin", r.origin});
        a.headers.push_back({"Vary", "Origin"});
    }
    const int access = CheckAccess(c.rules, r.host, r.origin, r.authorization, QueryParam(r.query, "token"));
    if (access != AccessGranted) return AccessErrors[access];
    if (use == Reading) return ApiOk;
    // Checked only after access, so a client without the token hears of the token first; the type
    // test after it matches a prefix, so "application/json; charset=utf-8" passes and an absent
    // Content-Type ("") does not.
    if (c.readOnly) return ApiReadOnly;
    // Also what keeps a cross-site form out: a form cannot send this type.
    if (r.contentType.compare(0, 16, "application/json") != 0) return ApiMediaType;
    return ApiOk;
}

// The error answer, keeping what Admit already set.
HttpAnswer Refused(HttpAnswer a, int error) {
    // The error's headers are appended after Admit's, so a 401 carries both the CORS headers and
    // WWW-Authenticate.
    const HttpAnswer e = ErrorAnswer(error);
    a.status = e.status;
    a.type = e.type;
    a.body = e.body;
    for (const auto& h : e.headers) a.headers.push_back(h);
    return a;
}

HttpAnswer Page(ServeContext& c, const HttpRequest& r) {
    HttpAnswer a;
    if (const int error = Admit(c, r, a, Reading)) return Refused(a, error);
    a.type = "text/html; charset=utf-8";
    a.body.assign(reinterpret_cast<const char*>(PanelPage), PanelPageSize);
    a.headers.push_back({"Content-Security-Policy",
                         "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                         "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                         "frame-ancestors 'none'"});
    // The token in the page's address goes nowhere else.
    a.headers.push_back({"Referrer-Policy", "no-referrer"});
    return a;
}

HttpAnswer State(ServeContext& c, const HttpRequest& r) {
    HttpAnswer a;
    if (const int error = Admit(c, r, a, Reading)) return Refused(a, error);
    HttpAnswer s = StateAnswer(c);
    // StateAnswer builds a fresh answer; only Admit's headers are carried over from a.
    s.headers = a.headers;
    return s;
}

std::string EventText(const ServeContext& c, const Change& change) {
    // With run "r7" and change 3 this gives "id: r7-3\nevent: state\ndata: {...}\n\n"; StateJson
    // dumps with no line breaks, so the state fits the one data: line.
    return "id: " + EventId(c, change.number) + "\nevent: state\ndata: " + change.json + "\n\n";
}

// The state as it is now, as a stream's event.
std::string LatestText(ServeContext& c, long long* after) {
    // The stream goes on from the latest change, so later StreamNext calls send only what follows
    // it; before any change this is number 0 with empty data.
    const Change latest = c.feed.Latest();
    *after = latest.number;
    return EventText(c, latest);
}

HttpAnswer Events(ServeContext& c, const HttpRequest& r) {
    HttpAnswer a;
    if (const int error = Admit(c, r, a, Reading)) return Refused(a, error);
    // fetch_add reserves a place before the test, so two requests at once cannot both take the
    // last one, and a refused one gives it back; an accepted stream keeps its place until
    // StreamEnded.
    if (c.streams.fetch_add(1) >= MaxStreams) {
        c.streams.fetch_sub(1);
        return Refused(a, ApiTooManyStreams);
    }
    a.type = "text/event-stream";
    a.stream = true;
    a.body = "retry: " + std::to_string(RetryMs) + "\n\n";
    long long after = ResumeAfter(c, r.lastEventId);
    // A Last-Event-ID of this run, e.g. "r7-5" with the latest at 9, resumes with changes 6 to 9;
    // any other id gets the state as it is now.
    a.body += after < 0 ? LatestText(c, &after) : StreamNext(c, &after);
    a.streamAfter = after;
    return a;
}

HttpAnswer SetOutputs(ServeContext& c, const HttpRequest& r) {
    HttpAnswer a;
    if (const int error = Admit(c, r, a, Writing)) return Refused(a, error);
    int outputs = 0;
    if (const int error = ParseOutputsBody(r.body, &outputs)) return Refused(a, error);
    c.outputs.all(c.outputs.loop, outputs);
    HttpAnswer s = StateAnswer(c);
    s.headers = a.headers;
    return s;
}

const char OutputsPrefix[] = "/api/outputs/";

HttpAnswer SetBit(ServeContext& c, const HttpRequest& r) {
    HttpAnswer a;
    if (const int error = Admit(c, r, a, Writing)) return Refused(a, error);
    // Matches already made the path longer than the prefix, and sizeof counts the '\0', hence the
    // - 1: "/api/outputs/3" gives "3", while "/api/outputs/12" is bad-bit.
    const int bit = BitOfPath(r.path.substr(sizeof OutputsPrefix - 1));
    if (bit < 0) return Refused(a, ApiBadBit);
    int on = 0;
    if (const int error = ParseBitBody(r.body, &on)) return Refused(a, error);
    // One bit of the byte, whatever another client sets meanwhile.
    c.outputs.bit(c.outputs.loop, bit, on);
    HttpAnswer s = StateAnswer(c);
    s.headers = a.headers;
    return s;
}

HttpAnswer Preflight(ServeContext& c, const HttpRequest& r) {
    // The host is checked with no token, since a browser sends a preflight without the
    // Authorization header; a refused preflight gets the origin error.
    if (!OriginAllowed(c.rules, r.origin) || CheckAccess(c.rules, r.host, "", "", "") == AccessBadHost) {
        return ErrorAnswer(ApiForeignOrigin);
    }
    HttpAnswer a;
    a.status = 204;
    a.headers = {{"Access-Control-Allow-Origin", r.origin},
                 {"Access-Control-Allow-Methods", "GET, PUT"},
                 {"Access-Control-Allow-Headers", "Authorization, Content-Type"},
                 {"Access-Control-Max-Age", "600"},
                 {"Vary", "Origin"}};
    return a;
}

typedef HttpAnswer (*Handler)(ServeContext&, const HttpRequest&);

// The resources: a path, or with `oneMore` a path and one more segment
// (/api/outputs/N), the method each takes and its handler.
struct Resource {
    const char* path;
    bool oneMore;
    int method;
    Handler handler;
    const char* allow;  // the Allow header of a 405
};

// Searched in order and the first matching path decides; "/api/outputs" and the one-more entry
// cannot both match, as the latter needs a segment after the slash.
const Resource Resources[] = {
    {"/", false, MethodGet, Page, "GET, HEAD"},
    {"/api/state", false, MethodGet, State, "GET, HEAD"},
    {"/api/events", false, MethodGet, Events, "GET"},
    {"/api/outputs", false, MethodPut, SetOutputs, "PUT"},
    {OutputsPrefix, true, MethodPut, SetBit, "PUT"},
};

bool Matches(const Resource& resource, const std::string& path) {
    if (!resource.oneMore) return path == resource.path;
    const size_t n = std::strlen(resource.path);
    // "/api/outputs/3" matches; "/api/outputs/" (nothing after) and "/api/outputs/3/x" (a second
    // slash) do not.
    return path.size() > n && path.compare(0, n, resource.path) == 0 && path.find('/', n) == std::string::npos;
}

struct MethodName {
    const char* token;
    int method;
};

const MethodName Methods[] = {
    {"GET", MethodGet},       {"HEAD", MethodHead},   {"PUT", MethodPut},         {"POST", MethodPost},
    {"DELETE", MethodDelete}, {"PATCH", MethodPatch}, {"OPTIONS", MethodOptions},
};

}  // namespace

int MethodOf(const std::string& token) {
    for (const MethodName& m : Methods) {
        // The comparison is exact and case-sensitive: "get" gives MethodOther and is answered 501.
        if (token == m.token) return m.method;
    }
    return MethodOther;
}

HttpAnswer ErrorAnswer(int error) {
    HttpAnswer a;
    a.status = ApiStatus(error);
    a.type = "application/json";
    a.body = ErrorJson(error);
    if (error == ApiNoToken || error == ApiWrongToken) a.headers.push_back({"WWW-Authenticate", "Bearer"});
    return a;
}

HttpAnswer AnswerRequest(ServeContext& c, const HttpRequest& r) {
    if (r.method == MethodOther) return ErrorAnswer(ApiNotImplemented);
    // OPTIONS goes to the preflight whatever the path, before the resources are searched.
    if (r.method == MethodOptions) return Preflight(c, r);
    // HEAD is GET without the body, which the server leaves out; a stream
    // has no head of its own to give.
    const int method = r.method == MethodHead ? MethodGet : r.method;
    for (const Resource& resource : Resources) {
        if (!Matches(resource, r.path)) continue;
        // A known path with another method is 405 with that resource's Allow; HEAD of /api/events
        // is 405 too, though GET is its method.
        if (method != resource.method || (r.method == MethodHead && resource.handler == Events)) {
            HttpAnswer a = ErrorAnswer(ApiMethod);
            a.headers.push_back({"Allow", resource.allow});
            return a;
        }
        return resource.handler(c, r);
    }
    return ErrorAnswer(ApiNotFound);
}

std::string StreamNext(ServeContext& c, long long* after) {
    std::vector<Change> changes;
    switch (c.feed.Since(*after, StreamBatch, &changes)) {
    case FeedChanges: break;
    // Changes this client missed are gone, or too many to send at once: it
    // gets the state as it is now, and goes on from there.
    case FeedBehind: return LatestText(c, after);
    // FeedNothing gives "" and leaves *after unchanged.
    default: return "";
    }
    std::string text;
    // Each change becomes its own event, and *after then moves to the last one sent, where the
    // next call starts.
    for (const Change& change : changes) text += EventText(c, change);
    *after = changes.back().number;
    return text;
}

void StreamEnded(ServeContext& c) { c.streams.fetch_sub(1); }

std::string EventId(const ServeContext& c, long long number) { return c.run + "-" + std::to_string(number); }

long long ResumeAfter(ServeContext& c, const std::string& lastEventId) {
    const size_t n = c.run.size();
    // The id must be the run, '-', and 1 to 18 characters; 18 digits stay below 10^18, so number *
    // 10 + digit cannot overflow a long long. With run "r7": "r7-12" gives 12, while "r7-",
    // "r7-1x" and "q1-3" give -1.
    if (lastEventId.size() <= n + 1 || lastEventId.size() > n + 1 + 18 || lastEventId.compare(0, n, c.run) != 0 ||
        lastEventId[n] != '-') {
        return -1;
    }
    long long number = 0;
    for (size_t i = n + 1; i < lastEventId.size(); ++i) {
        const char ch = lastEventId[i];
        if (ch < '0' || ch > '9') return -1;
        number = number * 10 + (ch - '0');
    }
    // A number beyond the latest, a change still to come, gives -1; "r7-0" is accepted, and
    // StreamNext then sends the changes from the first or, when some are gone or more than
    // StreamBatch came, the state as it is.
    return number <= c.feed.Latest().number ? number : -1;
}
