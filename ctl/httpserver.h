// The HTTP server of serio8ctl --serve: one thread that waits on every
// connection at once (Boost.Asio), so that a slow client holds a few
// kilobytes and a timer, never a thread another client needs. Every
// connection is read within the bounds of httpread.h and answered by the
// rules of httpface.h; event streams are written as the exchange loop
// publishes changes. Stopping it closes every connection at once.
#ifndef SERIO8_CTL_HTTPSERVER_H
#define SERIO8_CTL_HTTPSERVER_H

#include "httpface.h"

#include <string>

struct HttpServer;

// Binds `host` (an IP literal) at `port` (0: any free port) and starts
// serving. Returns the server, with the port bound in *bound and in
// context.rules.port (set before the first request is read); or null, with
// the system's error code (errno, or Windows' socket error) in *error, 0
// when the failure was none of the system's, and the failure's text in *why.
HttpServer* StartHttpServer(ServeContext& context, const char* host, int port, int* bound, int* error,
                            std::string* why);

// A change was published: the streams take it. Any thread.
void NotifyHttpServer(HttpServer* server);

// "" while the listening socket is in use; else why it stopped taking
// connections. Any thread.
std::string HttpServerFailure(HttpServer* server);

// Closes every connection and the listening socket, ends the thread, and
// frees the server.
void StopHttpServer(HttpServer* server);

#endif
