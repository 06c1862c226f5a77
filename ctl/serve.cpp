// serio8ctl --serve: the server as a face of the exchange loop (loop.h),
// the token and the run's name; the server is httpserver.cpp, its answers
// httpface.cpp.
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

namespace {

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

// The server as a face of the loop: what the page shows, published when it
// changed (the outputs sent, the inputs or the port's condition).
struct HttpFace {
    ServeContext* c;
    ExchangeLoop* loop;
    HttpServer* server;  // null until it serves
    PanelState shown;
};

void Publish(ServeContext& c, HttpServer* server, const PanelState& now, PanelState* shown) {
    const bool changed = now.outputs != shown->outputs || now.inputs != shown->inputs ||
                         now.condition != shown->condition || shown->change == 0;
    PanelState s = now;
    if (changed) {
        s.change = shown->change + 1;
        s.wanted = c.outputs.now(c.outputs.loop);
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

void Exchanged(void* self, const LoopResult& r) {
    HttpFace& f = *static_cast<HttpFace*>(self);
    PanelState now = f.shown;
    now.condition = r.condition;
    now.outputs = r.outputs;
    now.inputs = r.inputs;
    now.polls = r.polls;
    Publish(*f.c, f.server, now, &f.shown);
    // A listening socket that failed ends the run: it would serve no one.
    if (f.server != nullptr && !HttpServerFailure(f.server).empty()) LoopEnd(*f.loop);
}

}  // namespace

int Serve(const Options& o, ExchangeLoop& loop) {
    ServeContext c;
    if (!TokenFor(o, &c.rules.token)) return ExitNoServer;
    c.rules.allowOrigin = o.allowOrigin != nullptr ? o.allowOrigin : "";
    c.readOnly = o.readOnly;
    c.run = RunName();
    c.outputs = LoopOutputs(loop);

    HttpFace face = {&c, &loop, nullptr, {loop.portName, PortAnswering, o.output, o.output, 0, 0, o.periodMs,
                                          o.readOnly, 0}};
    loop.faces.push_back({&face, Exchanged});
    if (!LoopFirstExchange(loop)) return ExitNoPort;

    int port = 0;
    int error = 0;
    std::string why;
    HttpServer* server = StartHttpServer(c, o.serveHost, o.servePort, &port, &error, &why);
    if (server == nullptr) {
        std::fprintf(stderr, "serio8ctl: cannot serve at %s port %d: %s\n", o.serveHost, o.servePort,
                     error != 0 ? BindFailureText(error) : why.c_str());
        return ExitNoServer;
    }
    face.server = server;
    std::printf("serving %s at %s\n", loop.portName, UrlOf(o, port, c.rules.token).c_str());
    std::fflush(stdout);

    const int ending = RunLoop(loop);
    // The port first: whatever the clients do, the board is free at once.
    loop.port.close();
    const std::string failure = HttpServerFailure(server);
    StopHttpServer(server);
    if (ending == LoopEndedByFace) {
        std::fprintf(stderr, "serio8ctl: the server stopped taking connections: %s\n", failure.c_str());
        return ExitNoServer;
    }
    std::printf("end %.3f polls %lld%s\n", static_cast<double>(LoopElapsedUs(loop)) / 1e6, face.shown.polls,
                ending == LoopInterrupted ? " interrupted" : "");
    return ExitOk;
}
