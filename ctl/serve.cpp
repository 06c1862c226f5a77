// serio8ctl --serve: the exchange loop, and the HTTP server (cpp-httplib,
// cmake/httplib.cmake) with the page, the API and the event stream.
#include "serve.h"

#include "access.h"
#include "api.h"
#include "events.h"
#include "listen.h"
#include "random.h"
#include "verdict.h"

// A burst of event streams opening at once must not find the queue of
// connections full; the library's default keeps 5.
#define CPPHTTPLIB_LISTEN_BACKLOG 64
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

// The page, ctl/panel/panel.html, compiled in by ctl/CMakeLists.txt.
extern const unsigned char PanelPage[];
extern const std::size_t PanelPageSize;

namespace {

using Clock = std::chrono::steady_clock;

const size_t BodyLimit = 1024;        // bytes: the largest body taken
const int MaxStreams = 32;            // event streams open at once
const int SpareThreads = 8;           // for the other requests while MaxStreams stream
const size_t FeedKept = 1024;         // changes kept for streams behind
const int KeepAliveMs = 10000;        // a comment on a quiet stream, so that a dead client shows
const int RetryMs = 1000;             // how soon a browser reconnects a broken stream
const time_t TimeoutSeconds = 5;      // to read a request, or to write to a client, before giving up
const int ReopenFirstMs = 1000;       // after a refusal, then doubled up to ReopenMostMs
const int ReopenMostMs = 8000;
const size_t TokenBytes = 16;

struct Context {
    AccessRules rules;
    int readOnly = 0;
    std::mutex mutex;  // guards state
    PanelState state;
    std::atomic<int> wanted{0};
    std::atomic<int> streams{0};
    ChangeFeed feed{FeedKept};
};

PanelState Snapshot(Context& c) {
    std::lock_guard<std::mutex> lock(c.mutex);
    PanelState s = c.state;
    s.wanted = c.wanted.load();
    return s;
}

void Fail(httplib::Response& res, int error) {
    res.status = ApiStatus(error);
    res.set_content(ErrorJson(error), "application/json");
    if (error == ApiNoToken || error == ApiWrongToken) res.set_header("WWW-Authenticate", "Bearer");
}

void AnswerState(Context& c, httplib::Response& res) {
    res.status = 200;
    res.set_content(StateJson(Snapshot(c)), "application/json");
}

// Indexed by AccessResult.
const int AccessErrors[] = {ApiOk, ApiBadHost, ApiForeignOrigin, ApiNoToken, ApiWrongToken};

enum Use { Reading, Writing };

// Every request but the preflight passes here first; false: refused, with
// the error in `res`.
bool Admit(Context& c, const httplib::Request& req, httplib::Response& res, int use) {
    const std::string origin = req.get_header_value("Origin");
    if (OriginAllowed(c.rules, origin)) {
        res.set_header("Access-Control-Allow-Origin", origin);
        res.set_header("Vary", "Origin");
    }
    const int access = CheckAccess(c.rules, req.get_header_value("Host"), origin, req.get_header_value("Authorization"),
                                   req.get_param_value("token"));
    if (access != AccessGranted) {
        Fail(res, AccessErrors[access]);
        return false;
    }
    if (use == Reading) return true;
    if (c.readOnly) {
        Fail(res, ApiReadOnly);
        return false;
    }
    // Also what keeps a cross-site form out: a form cannot send this type.
    const std::string type = req.get_header_value("Content-Type");
    if (type.compare(0, 16, "application/json") != 0) {
        Fail(res, ApiMediaType);
        return false;
    }
    return true;
}

struct Resource {
    const char* pattern;
    const char* methods;  // the Allow header of a 405
};
const Resource Resources[] = {
    {"/", "GET"},
    {"/api/state", "GET"},
    {"/api/events", "GET"},
    {"/api/outputs", "PUT"},
    {"/api/outputs/[^/]*", "PUT"},
};

// A method that no handler took: 405 on a resource that exists, else 404.
void Unrouted(const httplib::Request& req, httplib::Response& res) {
    for (const Resource& r : Resources) {
        if (std::regex_match(req.path, std::regex(r.pattern))) {
            Fail(res, ApiMethod);
            res.set_header("Allow", r.methods);
            return;
        }
    }
    Fail(res, ApiNotFound);
}

long long LastEventId(const httplib::Request& req) {
    const std::string text = req.get_header_value("Last-Event-ID");
    if (text.empty() || text.size() > 18) return -1;
    long long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        value = value * 10 + (ch - '0');
    }
    return value;
}

std::string EventText(const Change& change) {
    return "id: " + std::to_string(change.number) + "\nevent: state\ndata: " + change.json + "\n\n";
}

// One client's event stream, in the library's thread for its connection:
// the state as it is, then every change in order. A write that the client
// does not take within the write time-out ends the stream; the loop never
// waits for it.
void Stream(Context& c, const httplib::Request& req, httplib::Response& res) {
    if (c.streams.fetch_add(1) >= MaxStreams) {
        c.streams.fetch_sub(1);
        Fail(res, ApiTooManyStreams);
        return;
    }
    struct Cursor {
        long long after;
        bool started;
    };
    auto cursor = std::make_shared<Cursor>(Cursor{LastEventId(req), false});
    res.set_chunked_content_provider(
        "text/event-stream",
        [&c, cursor](size_t, httplib::DataSink& sink) {
            std::vector<Change> changes;
            if (!cursor->started) {
                cursor->started = true;
                const std::string retry = "retry: " + std::to_string(RetryMs) + "\n\n";
                if (!sink.write(retry.data(), retry.size())) return false;
                if (cursor->after < 0) {
                    const Change latest = c.feed.Latest();
                    const std::string text = EventText(latest);
                    cursor->after = latest.number;
                    return sink.write(text.data(), text.size());
                }
            }
            switch (c.feed.Wait(cursor->after, KeepAliveMs, &changes)) {
            case FeedClosed: sink.done(); return true;
            case FeedTimedOut: return sink.write(": keep-alive\n\n", 14);
            case FeedBehind: {
                // Changes this client missed are gone: it gets the state as
                // it is now, and goes on from there.
                const Change latest = c.feed.Latest();
                const std::string text = EventText(latest);
                cursor->after = latest.number;
                return sink.write(text.data(), text.size());
            }
            default: break;
            }
            std::string text;
            for (const Change& change : changes) text += EventText(change);
            cursor->after = changes.back().number;
            return sink.write(text.data(), text.size());
        },
        [&c](bool) { c.streams.fetch_sub(1); });
}

void SetOutputs(Context& c, const httplib::Request& req, httplib::Response& res) {
    if (!Admit(c, req, res, Writing)) return;
    int outputs = 0;
    const int error = ParseOutputsBody(req.body, &outputs);
    if (error != ApiOk) return Fail(res, error);
    c.wanted.store(outputs);
    AnswerState(c, res);
}

void SetBit(Context& c, const httplib::Request& req, httplib::Response& res) {
    if (!Admit(c, req, res, Writing)) return;
    const int bit = BitOfPath(req.matches[1]);
    if (bit < 0) return Fail(res, ApiBadBit);
    int on = 0;
    const int error = ParseBitBody(req.body, &on);
    if (error != ApiOk) return Fail(res, error);
    // One bit of the byte, whatever another client sets meanwhile.
    if (on) {
        c.wanted.fetch_or(1 << bit);
    } else {
        c.wanted.fetch_and(~(1 << bit));
    }
    AnswerState(c, res);
}

void Preflight(Context& c, const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (!OriginAllowed(c.rules, origin) ||
        CheckAccess(c.rules, req.get_header_value("Host"), "", "", "") == AccessBadHost) {
        return Fail(res, ApiForeignOrigin);
    }
    res.status = 204;
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Methods", "GET, PUT");
    res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
    res.set_header("Access-Control-Max-Age", "600");
    res.set_header("Vary", "Origin");
}

void Route(httplib::Server& server, Context& c) {
    server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
    // A body whose end the library would find only where the client stops
    // sending could grow without bound: refused before it is read.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        const bool body = req.method == "PUT" || req.method == "POST" || req.method == "PATCH";
        if (req.has_header("Transfer-Encoding") || (body && !req.has_header("Content-Length"))) {
            Fail(res, ApiLength);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.Get("/", [&c](const httplib::Request& req, httplib::Response& res) {
        if (!Admit(c, req, res, Reading)) return;
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'none'");
        // The token in the page's address goes nowhere else.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_content(reinterpret_cast<const char*>(PanelPage), PanelPageSize, "text/html; charset=utf-8");
    });
    server.Get("/api/state", [&c](const httplib::Request& req, httplib::Response& res) {
        if (Admit(c, req, res, Reading)) AnswerState(c, res);
    });
    server.Get("/api/events", [&c](const httplib::Request& req, httplib::Response& res) {
        if (Admit(c, req, res, Reading)) Stream(c, req, res);
    });
    server.Put("/api/outputs", [&c](const httplib::Request& req, httplib::Response& res) { SetOutputs(c, req, res); });
    server.Put(R"(/api/outputs/([^/]*))",
               [&c](const httplib::Request& req, httplib::Response& res) { SetBit(c, req, res); });
    server.Options(".*", [&c](const httplib::Request& req, httplib::Response& res) { Preflight(c, req, res); });
    server.Get(".*", Unrouted);
    server.Put(".*", Unrouted);
    server.Post(".*", Unrouted);
    server.Delete(".*", Unrouted);
    server.Patch(".*", Unrouted);
    // What the library answers by itself (a request it cannot read, a body
    // too large) gets the same JSON as the API's own errors.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(ErrorJson(ApiErrorOfStatus(res.status)), "application/json");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_payload_max_length(BodyLimit);
    server.set_read_timeout(TimeoutSeconds, 0);
    server.set_write_timeout(TimeoutSeconds, 0);
    // One request per connection: a refused request's body is never left
    // unread on a connection that goes on, and no idle connection holds a
    // thread of the pool.
    server.set_keep_alive_max_count(1);
    server.set_socket_options([](socket_t socket) { ListenAlone(static_cast<std::uintptr_t>(socket)); });
    server.new_task_queue = [] { return new httplib::ThreadPool(MaxStreams + SpareThreads); };
}

// The token: the first line of --token-file, one made now where the address
// needs one, or none.
bool TokenFor(const Options& o, std::string* token) {
    token->clear();
    if (o.tokenFile != nullptr) {
        std::ifstream file(o.tokenFile);
        std::getline(file, *token);
        while (!token->empty() && (token->back() == '\r' || token->back() == ' ')) token->pop_back();
        if (!file.is_open() || !TokenUsable(*token)) {
            std::fprintf(stderr, "serio8ctl: %s: no usable token (the first line: 16 to 128 of A-Z a-z 0-9 - . _ ~)\n",
                         o.tokenFile);
            return false;
        }
        return true;
    }
    if (!AddressNeedsToken(o.serveHost)) return true;
    unsigned char bytes[TokenBytes];
    if (!RandomBytes(bytes, sizeof bytes)) {
        std::fprintf(stderr, "serio8ctl: the system's random source failed; give a token with --token-file\n");
        return false;
    }
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        *token += hex;
    }
    return true;
}

std::string UrlOf(const Options& o, int port, const std::string& token) {
    const std::string host = std::string(o.serveHost).find(':') != std::string::npos
                                 ? "[" + std::string(o.serveHost) + "]" : std::string(o.serveHost);
    return "http://" + host + ":" + std::to_string(port) + "/" + (token.empty() ? "" : "?token=" + token);
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Publishes the state when what the page shows changed: the outputs sent,
// the inputs or the port's condition.
void Publish(Context& c, const PanelState& now, PanelState* shown) {
    const bool changed = now.outputs != shown->outputs || now.inputs != shown->inputs ||
                         now.condition != shown->condition || shown->change == 0;
    PanelState s = now;
    if (changed) {
        s.change = shown->change + 1;
        s.wanted = c.wanted.load();
        c.feed.Publish(StateJson(s));
    } else {
        s.change = shown->change;
    }
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.state = s;
    }
    *shown = s;
}

}  // namespace

int Serve(const Options& o, const BoardLink& board) {
    Context c;
    if (!TokenFor(o, &c.rules.token)) return ExitNoServer;
    c.rules.allowOrigin = o.allowOrigin != nullptr ? o.allowOrigin : "";
    c.readOnly = o.readOnly;
    c.wanted.store(o.output);

    const int first = board.exchange(o.output);
    if (first < 0) {
        std::fprintf(stderr, "serio8ctl: %s refuses line requests (adapter pulled, or no modem lines)\n",
                     board.portName);
        return ExitNoPort;
    }
    PanelState now = {board.portName, PortAnswering, o.output, o.output, first, 1, o.periodMs, o.readOnly, 0};
    PanelState shown = now;
    Publish(c, now, &shown);

    httplib::Server server;
    Route(server, c);
    const int port = o.servePort != 0 ? (server.bind_to_port(o.serveHost, o.servePort) ? o.servePort : -1)
                                      : server.bind_to_any_port(o.serveHost);
    if (port <= 0) {
        std::fprintf(stderr, "serio8ctl: cannot serve at %s port %d (in use, or not an address of this machine)\n",
                     o.serveHost, o.servePort);
        return ExitNoServer;
    }
    c.rules.port = port;
    std::thread listener([&server] { server.listen_after_bind(); });
    // Stopped before it runs, the server would not see the stop.
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf("serving %s at %s\n", board.portName, UrlOf(o, port, c.rules.token).c_str());
    std::fflush(stdout);

    const Clock::time_point start = Clock::now();
    const Clock::duration period = std::chrono::milliseconds(o.periodMs);
    Clock::time_point next = start + period;
    Clock::time_point reopenAt = start;
    int reopenMs = ReopenFirstMs;
    bool open = true;
    while (board.stopAsked() == 0) {
        const Clock::time_point t = Clock::now();
        if (o.durationMs > 0 && Ms(t - start) >= o.durationMs) break;
        if (t < next) {
            std::this_thread::sleep_for(std::chrono::milliseconds(next - t >= std::chrono::milliseconds(20) ? 10 : 1));
            continue;
        }
        if (!open && t >= reopenAt) {
            open = board.open() != 0;
            now.condition = open ? PortAnswering : PortClosed;
            if (!open) {
                reopenAt = t + std::chrono::milliseconds(reopenMs);
                reopenMs = reopenMs * 2 < ReopenMostMs ? reopenMs * 2 : ReopenMostMs;
            }
        }
        if (open) {
            const int output = c.wanted.load();
            const int inputs = board.exchange(output);
            ++now.polls;
            if (inputs < 0) {
                // A pulled adapter leaves a handle that never answers again:
                // closed now, and opened anew until the port is back.
                std::fprintf(stderr, "serio8ctl: %s refuses line requests; opening it again\n", board.portName);
                board.close();
                open = false;
                now.condition = PortRefusing;
                reopenAt = t + std::chrono::milliseconds(ReopenFirstMs);
                reopenMs = ReopenFirstMs * 2;
            } else {
                now.condition = PortAnswering;
                now.outputs = output;
                now.inputs = inputs;
                reopenMs = ReopenFirstMs;
            }
        }
        Publish(c, now, &shown);
        next += period;
        if (next < Clock::now()) next = Clock::now();  // a late exchange does not make the next ones hurry
    }

    c.feed.Close();
    server.stop();
    listener.join();
    std::printf("end %.3f polls %lld%s\n", static_cast<double>(Ms(Clock::now() - start)) / 1e3, now.polls,
                board.stopAsked() != 0 ? " interrupted" : "");
    return ExitOk;
}
