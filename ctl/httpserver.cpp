// serio8ctl --serve's server: Boost.Asio's one thread over every connection,
// Boost.Beast's parser over every request (Debian's libboost1.74-dev).
//
// A connection goes through these phases, each under its own timer:
//
//   Reading    the request, head and body, within RequestDeadlineMs of the
//              accept; at most MaxReading connections read at once, and a
//              new one past that closes the oldest of them
//   Answering  the answer, within WriteDeadlineMs
//   Lingering  what the client still sends is read and dropped, for at most
//              LingerMs and LingerBytes, so that closing with input unread
//              does not reset the connection before the client has read
//              the answer
//   Streaming  an event stream: each write within WriteDeadlineMs, a
//              comment after KeepAliveMs of quiet, until the client goes
//
// Only this thread touches connections; the exchange loop posts to it.
#include "httpserver.h"

#include "httpread.h"
#include "listen.h"
#include "monotonic.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <chrono>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::beast::error_code;

namespace {

enum Phase { Reading, Answering, Lingering, Streaming, Closed };

const int AcceptRetryMs = 100;    // after the system had no room for a connection
const int AcceptNoteEveryS = 10;  // how often that is said

struct Connection;
typedef std::shared_ptr<Connection> Link;

struct Connection {
    explicit Connection(net::io_context& io) : socket(io), timer(io), buffer(MaxHead + MaxBody) {}
    tcp::socket socket;
    net::steady_timer timer;
    unsigned armed = 0;  // which arming of the timer counts: older waits are stale
    boost::beast::flat_buffer buffer;
    RequestParser parser;
    int phase = Reading;
    std::list<Link>* list = nullptr;  // the server's list that holds it
    std::list<Link>::iterator place;
    bool head = false;  // a HEAD request: the answer goes without its body
    http::response<http::string_body> answer;
    std::optional<http::response<http::empty_body>> streamHead;
    std::optional<http::response_serializer<http::empty_body>> streamHeadWriter;
    long long after = 0;  // the last change the stream has had
    bool writing = false;
    std::string out;
    char dropped[4096];
    size_t droppedBytes = 0;
};

}  // namespace

struct HttpServer {
    explicit HttpServer(ServeContext& c) : context(c), io(1), acceptor(io), retry(io) {}
    ServeContext& context;
    net::io_context io;  // first in, last out: everything below belongs to it
    tcp::acceptor acceptor;
    net::steady_timer retry;
    std::list<Link> reading;  // every connection that is not a stream, oldest first
    std::list<Link> streams;
    std::thread thread;
    MonotonicClock::time_point noted{};
    std::mutex mutex;  // guards failure
    std::string failure;
};

namespace {

void Arm(HttpServer& s, const Link& c, int ms);

void Enlist(std::list<Link>& list, const Link& c) {
    if (c->list != nullptr) c->list->erase(c->place);
    c->list = &list;
    c->place = list.insert(list.end(), c);
}

void Close(HttpServer& s, const Link& c) {
    if (c->phase == Closed) return;
    if (c->phase == Streaming) StreamEnded(s.context);
    c->phase = Closed;
    if (c->list != nullptr) c->list->erase(c->place);
    c->list = nullptr;
    error_code ignored;
    c->socket.close(ignored);
    c->timer.cancel();
}

void DropInput(HttpServer& s, const Link& c) {
    c->socket.async_read_some(net::buffer(c->dropped), [&s, c](error_code error, size_t n) {
        if (c->phase != Lingering && c->phase != Streaming) return;
        c->droppedBytes += n;
        if (error || c->droppedBytes > LingerBytes) return Close(s, c);
        DropInput(s, c);
    });
}

void Linger(HttpServer& s, const Link& c) {
    c->phase = Lingering;
    error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_send, ignored);
    Arm(s, c, LingerMs);
    DropInput(s, c);
}

void Answer(HttpServer& s, const Link& c, const HttpAnswer& a) {
    c->phase = Answering;
    error_code ignored;
    c->socket.cancel(ignored);  // a read still waiting (the deadline's case) ends
    c->answer = {};
    c->answer.version(11);
    c->answer.result(static_cast<unsigned>(a.status));
    c->answer.set(http::field::cache_control, "no-store");
    c->answer.set("X-Content-Type-Options", "nosniff");
    if (!a.type.empty()) c->answer.set(http::field::content_type, a.type);
    for (const auto& h : a.headers) c->answer.insert(h.first, h.second);
    c->answer.keep_alive(false);
    c->answer.body() = a.body;
    c->answer.prepare_payload();
    if (c->head) c->answer.body().clear();  // its Content-Length stays the GET's
    Arm(s, c, WriteDeadlineMs);
    http::async_write(c->socket, c->answer, [&s, c](error_code error, size_t) {
        if (c->phase != Answering) return;
        if (error) return Close(s, c);
        Linger(s, c);
    });
}

void StreamWrite(HttpServer& s, const Link& c, const std::string& text);

// The next changes to a stream that is not writing already.
void Pump(HttpServer& s, const Link& c) {
    if (c->phase != Streaming || c->writing) return;
    const std::string text = StreamNext(s.context, &c->after);
    if (text.empty()) return Arm(s, c, KeepAliveMs);
    StreamWrite(s, c, text);
}

void StreamWrite(HttpServer& s, const Link& c, const std::string& text) {
    c->writing = true;
    c->out = text;
    Arm(s, c, WriteDeadlineMs);
    net::async_write(c->socket, net::buffer(c->out), [&s, c](error_code error, size_t) {
        if (c->phase != Streaming) return;
        c->writing = false;
        if (error) return Close(s, c);
        Pump(s, c);
    });
}

void StartStream(HttpServer& s, const Link& c, const HttpAnswer& a) {
    Enlist(s.streams, c);
    c->phase = Streaming;
    c->after = a.streamAfter;
    c->streamHead.emplace(http::status::ok, 11);
    http::response<http::empty_body>& head = *c->streamHead;
    head.set(http::field::content_type, a.type);
    head.set(http::field::cache_control, "no-store");
    head.set("X-Content-Type-Options", "nosniff");
    for (const auto& h : a.headers) head.insert(h.first, h.second);
    // The body is the stream itself, until one side closes.
    head.keep_alive(false);
    c->streamHeadWriter.emplace(head);
    c->writing = true;
    Arm(s, c, WriteDeadlineMs);
    const std::string first = a.body;
    http::async_write_header(c->socket, *c->streamHeadWriter, [&s, c, first](error_code error, size_t) {
        if (c->phase != Streaming) return;
        c->writing = false;
        if (error) return Close(s, c);
        StreamWrite(s, c, first);
    });
    // A client that closes shows at once; what it sends is dropped.
    DropInput(s, c);
}

void Handle(HttpServer& s, const Link& c) {
    const HttpRequest request = RequestOf(c->parser);
    c->head = request.method == MethodHead;
    const HttpAnswer a = AnswerRequest(s.context, request);
    if (a.stream) return StartStream(s, c, a);
    Answer(s, c, a);
}

// A client that closed or reset its connection is not answered.
bool Gone(const error_code& error) {
    return error == http::error::end_of_stream || error == http::error::partial_message || error == net::error::eof ||
           error == net::error::connection_reset || error == net::error::connection_aborted ||
           error == net::error::broken_pipe;
}

void ReadBody(HttpServer& s, const Link& c) {
    http::async_read(c->socket, c->buffer, c->parser, [&s, c](error_code error, size_t) {
        if (c->phase != Reading) return;
        if (error == http::error::body_limit) return Answer(s, c, ErrorAnswer(ApiTooLarge));
        if (error) return Gone(error) ? Close(s, c) : Answer(s, c, ErrorAnswer(ApiBadRequest));
        Handle(s, c);
    });
}

void ReadHead(HttpServer& s, const Link& c) {
    http::async_read_header(c->socket, c->buffer, c->parser, [&s, c](error_code error, size_t) {
        if (c->phase != Reading) return;
        if (error && Gone(error)) return Close(s, c);
        if (error) {
            const auto bytes = c->buffer.data();
            return Answer(s, c,
                          ErrorAnswer(HeadReadError(error, static_cast<const char*>(bytes.data()), bytes.size())));
        }
        if (const int refused = CheckHead(c->parser)) return Answer(s, c, ErrorAnswer(refused));
        if (!c->parser.is_done()) return ReadBody(s, c);
        Handle(s, c);
    });
}

// A client that took nothing within a write's deadline: what is still queued
// for it is dropped with the connection (a reset), so that neither this
// program nor the system keeps sending to it.
void Abandon(HttpServer& s, const Link& c) {
    error_code ignored;
    c->socket.set_option(net::socket_base::linger(true, 0), ignored);
    c->socket.cancel(ignored);
    Close(s, c);
}

void Expired(HttpServer& s, const Link& c) {
    switch (c->phase) {
    case Reading:
        // Half a request by the deadline is answered; none at all is not.
        if (c->buffer.size() == 0 && !c->parser.got_some()) return Close(s, c);
        return Answer(s, c, ErrorAnswer(ApiBadRequest));
    case Streaming:
        if (c->writing) return Abandon(s, c);  // the client takes nothing
        return StreamWrite(s, c, ": keep-alive\n\n");
    case Answering: return Abandon(s, c);
    default: return Close(s, c);
    }
}

void Arm(HttpServer& s, const Link& c, int ms) {
    c->timer.expires_after(std::chrono::milliseconds(ms));
    const unsigned armed = ++c->armed;
    c->timer.async_wait([&s, c, armed](error_code error) {
        if (error || armed != c->armed || c->phase == Closed) return;
        Expired(s, c);
    });
}

void Begin(HttpServer& s, const Link& c) {
    Enlist(s.reading, c);
    if (s.reading.size() > static_cast<size_t>(MaxReading)) {
        const Link oldest = s.reading.front();
        Close(s, oldest);
    }
    error_code ignored;
    // An event or an answer goes out at once, not after the next one.
    c->socket.set_option(tcp::no_delay(true), ignored);
    LimitParser(c->parser);
    Arm(s, c, RequestDeadlineMs);
    ReadHead(s, c);
}

// What the system says when it had no room for one connection: the
// listening socket goes on after a pause.
bool Passing(const error_code& error) {
    return error == net::error::no_descriptors || error == net::error::no_buffer_space ||
           error == net::error::no_memory || error == net::error::connection_aborted ||
           error == net::error::connection_reset || error == net::error::try_again ||
           error == net::error::would_block || error == net::error::interrupted ||
           error == boost::system::errc::too_many_files_open_in_system ||
           error == boost::system::errc::protocol_error;
}

void Accept(HttpServer& s) {
    Link c = std::make_shared<Connection>(s.io);
    s.acceptor.async_accept(c->socket, [&s, c](error_code error) {
        if (error == net::error::operation_aborted) return;
        if (error && Passing(error)) {
            const auto now = MonotonicClock::now();
            if (now - s.noted >= std::chrono::seconds(AcceptNoteEveryS)) {
                s.noted = now;
                std::fprintf(stderr, "serio8ctl: a connection could not be taken (%s); trying again\n",
                             error.message().c_str());
            }
            s.retry.expires_after(std::chrono::milliseconds(AcceptRetryMs));
            s.retry.async_wait([&s](error_code e) {
                if (!e) Accept(s);
            });
            return;
        }
        if (error) {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.failure = error.message();
            return;
        }
        Begin(s, c);
        Accept(s);
    });
}

}  // namespace

HttpServer* StartHttpServer(ServeContext& context, const char* host, int port, int* bound, int* error,
                            std::string* why) {
    std::unique_ptr<HttpServer> s(new HttpServer(context));
    error_code e;
    const net::ip::address address = net::ip::make_address(host, e);
    const tcp::endpoint at(address, static_cast<unsigned short>(port));
    if (!e) s->acceptor.open(at.protocol(), e);
    if (!e) ListenAlone(static_cast<std::uintptr_t>(s->acceptor.native_handle()));
    if (!e) s->acceptor.bind(at, e);
    // A burst of event streams opening at once must find room in the queue.
    if (!e) s->acceptor.listen(64, e);
    if (e) {
        *error = e.category() == boost::system::system_category() ? e.value() : 0;
        *why = e.message();
        return nullptr;
    }
    *bound = s->acceptor.local_endpoint(e).port();
    // The Host rule needs the port as bound (0 asked the system for one),
    // before the thread can read the first request.
    context.rules.port = *bound;
    Accept(*s);
    HttpServer* server = s.release();
    server->thread = std::thread([server] { server->io.run(); });
    return server;
}

void NotifyHttpServer(HttpServer* server) {
    net::post(server->io, [server] {
        const std::vector<Link> streams(server->streams.begin(), server->streams.end());
        for (const Link& c : streams) Pump(*server, c);
    });
}

std::string HttpServerFailure(HttpServer* server) {
    std::lock_guard<std::mutex> lock(server->mutex);
    return server->failure;
}

void StopHttpServer(HttpServer* server) {
    server->io.stop();
    server->thread.join();
    error_code ignored;
    server->acceptor.close(ignored);
    for (std::list<Link>* list : {&server->reading, &server->streams}) {
        while (!list->empty()) {
            const Link c = list->front();
            Close(*server, c);
        }
    }
    delete server;
}
