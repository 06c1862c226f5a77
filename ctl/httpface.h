// What each request to serio8ctl --serve gets: the resources, found by plain
// comparison of the path (nothing that recurses over what a client sends),
// and their answers, from a request the server has already read within its
// bounds (httpread.h). No sockets here, so that the unit tests and the
// fuzzer prove every answer; the server (httpserver.h) only carries them.
#ifndef SERIO8_CTL_HTTPFACE_H
#define SERIO8_CTL_HTTPFACE_H

#include "access.h"
#include "api.h"
#include "events.h"
#include "loop.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

const int MaxStreams = 32;       // event streams open at once
const size_t FeedKept = 1024;    // changes kept for streams that reconnect
const size_t StreamBatch = 64;   // changes sent in one write; a stream further behind gets the state as it is
const int KeepAliveMs = 10000;   // a comment on a quiet stream, so that a dead client shows
const int RetryMs = 1000;        // how soon a browser reconnects a broken stream

// What the exchange loop and the server share.
struct ServeContext {
    AccessRules rules;
    int readOnly = 0;
    std::string run;             // this run's name, the first part of every event id
    std::mutex mutex;            // guards state
    PanelState state;
    OutputsWanted outputs;  // the exchange loop's, which a write asks
    std::atomic<int> streams{0};
    ChangeFeed feed{FeedKept};
};

enum HttpMethod { MethodGet, MethodHead, MethodPut, MethodPost, MethodDelete, MethodPatch, MethodOptions, MethodOther };

// A request as the server read it: the method, the target split at '?', the
// headers the rules look at (the first of each; "" when absent) and the body.
struct HttpRequest {
    int method = MethodOther;
    std::string path;
    std::string query;
    std::string host;
    std::string origin;
    std::string authorization;
    std::string contentType;
    std::string lastEventId;
    std::string body;
};

struct HttpAnswer {
    int status = 200;
    std::string type;  // Content-Type; "" for none
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the ones every answer has
    // The connection goes on as an event stream: `body` is its first text,
    // which holds the changes up to `streamAfter`; StreamNext gives the rest.
    bool stream = false;
    long long streamAfter = 0;
};

// The method's token, as HttpMethod.
int MethodOf(const std::string& token);

// The answer to one request. An answer that starts a stream counts it among
// the open ones until StreamEnded.
HttpAnswer AnswerRequest(ServeContext& c, const HttpRequest& request);

// The answer for an error found before the request reached the rules (a
// bound passed, a request that cannot be read).
HttpAnswer ErrorAnswer(int error);

// The next text of a stream that has had the changes up to *after: the
// changes since, at most StreamBatch of them, or the state as it is when the
// stream fell further behind; "" when there is nothing new. Moves *after on.
std::string StreamNext(ServeContext& c, long long* after);

// A stream has ended: one more may open.
void StreamEnded(ServeContext& c);

// An event's id: the run's name and the change's number, "RUN-N". A
// Last-Event-ID that is not one of this run's, or names a change to come,
// gives -1: the stream then starts with the whole state.
std::string EventId(const ServeContext& c, long long number);
long long ResumeAfter(ServeContext& c, const std::string& lastEventId);

#endif
