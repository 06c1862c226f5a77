// serio8ctl --serve: the exchange loop, the token and the run's name; the
// server is httpserver.cpp, its answers httpface.cpp.
#include "serve.h"

#include "filemode.h"
#include "httpserver.h"
#include "random.h"
#include "verdict.h"
#include "why.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

const int ReopenFirstMs = 1000;  // after a refusal, then doubled up to ReopenMostMs
const int ReopenMostMs = 8000;
const size_t TokenBytes = 16;
const size_t RunBytes = 4;

std::string HexOf(const unsigned char* bytes, size_t count) {
    std::string text;
    char hex[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

// The token: the first line of --token-file, one made now where the address
// needs one, or none.
bool TokenFor(const Options& o, std::string* token) {
    token->clear();
    if (o.tokenFile != nullptr) {
        if (OpenToOthers(o.tokenFile)) {
            std::fprintf(stderr, "serio8ctl: %s: other users may read or change this token file; "
                                 "make it yours alone: chmod 600 %s\n", o.tokenFile, o.tokenFile);
            return false;
        }
        errno = 0;
        std::ifstream file(o.tokenFile);
        if (!file.is_open()) {
            char text[ReasonSize];
            TokenFileFailure(o.tokenFile, errno, text, sizeof text);
            std::fprintf(stderr, "serio8ctl: %s\n", text);
            return false;
        }
        std::getline(file, *token);
        while (!token->empty() && (token->back() == '\r' || token->back() == ' ')) token->pop_back();
        if (!TokenUsable(*token)) {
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
    *token = HexOf(bytes, sizeof bytes);
    return true;
}

// The run's name in every event id: a browser that comes back after a
// restart with the last run's id gets the whole state, not a wait for a
// change of that number.
std::string RunName() {
    unsigned char bytes[RunBytes];
    if (RandomBytes(bytes, sizeof bytes)) return HexOf(bytes, sizeof bytes);
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    return std::to_string(now);
}

std::string UrlOf(const Options& o, int port, const std::string& token) {
    const std::string host = std::string(o.serveHost).find(':') != std::string::npos
                                 ? "[" + std::string(o.serveHost) + "]" : std::string(o.serveHost);
    return "http://" + host + ":" + std::to_string(port) + "/" + (token.empty() ? "" : "?token=" + token);
}

long long Ms(Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// Publishes the state when what the page shows changed: the outputs sent,
// the inputs or the port's condition.
void Publish(ServeContext& c, HttpServer* server, const PanelState& now, PanelState* shown) {
    const bool changed = now.outputs != shown->outputs || now.inputs != shown->inputs ||
                         now.condition != shown->condition || shown->change == 0;
    PanelState s = now;
    if (changed) {
        s.change = shown->change + 1;
        s.wanted = c.wanted.load();
        c.feed.Publish(StateJson(s));
        if (server != nullptr) NotifyHttpServer(server);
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
    ServeContext c;
    if (!TokenFor(o, &c.rules.token)) return ExitNoServer;
    c.rules.allowOrigin = o.allowOrigin != nullptr ? o.allowOrigin : "";
    c.readOnly = o.readOnly;
    c.run = RunName();
    c.wanted.store(o.output);

    const int first = board.exchange(o.output);
    if (first < 0) {
        std::fprintf(stderr, "serio8ctl: %s refuses line requests (adapter pulled, or no modem lines)\n",
                     board.portName);
        return ExitNoPort;
    }
    PanelState now = {board.portName, PortAnswering, o.output, o.output, first, 1, o.periodMs, o.readOnly, 0};
    PanelState shown = now;
    Publish(c, nullptr, now, &shown);

    int port = 0;
    int error = 0;
    std::string why;
    HttpServer* server = StartHttpServer(c, o.serveHost, o.servePort, &port, &error, &why);
    if (server == nullptr) {
        std::fprintf(stderr, "serio8ctl: cannot serve at %s port %d: %s\n", o.serveHost, o.servePort,
                     error != 0 ? BindFailureText(error) : why.c_str());
        return ExitNoServer;
    }
    c.rules.port = port;
    std::printf("serving %s at %s\n", board.portName, UrlOf(o, port, c.rules.token).c_str());
    std::fflush(stdout);

    const Clock::time_point start = Clock::now();
    const Clock::duration period = std::chrono::milliseconds(o.periodMs);
    Clock::time_point next = start + period;
    Clock::time_point reopenAt = start;
    int reopenMs = ReopenFirstMs;
    bool open = true;
    std::string failure;
    while (board.stopAsked() == 0) {
        const Clock::time_point t = Clock::now();
        if (o.durationMs > 0 && Ms(t - start) >= o.durationMs) break;
        failure = HttpServerFailure(server);
        if (!failure.empty()) break;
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
        Publish(c, server, now, &shown);
        next += period;
        if (next < Clock::now()) next = Clock::now();  // a late exchange does not make the next ones hurry
    }

    // The port first: whatever the clients do, the board is free at once.
    board.close();
    StopHttpServer(server);
    if (!failure.empty()) {
        std::fprintf(stderr, "serio8ctl: the server stopped taking connections: %s\n", failure.c_str());
        return ExitNoServer;
    }
    std::printf("end %.3f polls %lld%s\n", static_cast<double>(Ms(Clock::now() - start)) / 1e3, now.polls,
                board.stopAsked() != 0 ? " interrupted" : "");
    return ExitOk;
}
