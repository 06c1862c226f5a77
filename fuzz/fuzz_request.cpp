// libFuzzer target: any bytes as a request to serio8ctl --serve, read within
// the server's bounds as the server reads them (httpread.h), and when they
// make a request, answered by its rules (httpface.h) on a server with a
// token, an allowed origin and a feed of changes. Besides the sanitizers'
// own findings it aborts on a broken promise: an answer without a status of
// 2xx to 5xx, an error without its JSON, a stream that is not a 200, a
// stream counted twice or never let go.
#include "httpface.h"
#include "httpread.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Broken(const char* what) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
}

ServeContext& Context() {
    static ServeContext* c = [] {
        ServeContext* made = new ServeContext;
        made->outputs = LoopOutputs(*new ExchangeLoop);
        made->rules = {"0123456789abcdef0123456789abcdef", "http://hub:8123", 8080};
        made->run = "5eed";
        made->state = {"Com3", PortAnswering, 0x81, 0x81, 0xA5, 1, 100, 0, 2};
        made->feed.Publish(StateJson(made->state));
        made->feed.Publish(StateJson(made->state));
        return made;
    }();
    return *c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ServeContext& c = Context();
    HttpRequest request;
    const int read = ReadRequest(reinterpret_cast<const char*>(data), size, &request);
    const HttpAnswer a = read == ApiOk ? AnswerRequest(c, request) : ErrorAnswer(read);
    if (a.status < 200 || a.status > 599) Broken("a status outside 2xx..5xx");
    if (a.status >= 400 && a.body.find("\"error\":") == std::string::npos) Broken("an error without its JSON");
    if (a.stream) {
        if (a.status != 200) Broken("a stream that is not a 200");
        if (c.streams.load() != 1) Broken("a stream not counted once");
        long long after = a.streamAfter;
        StreamNext(c, &after);
        StreamEnded(c);
    }
    if (c.streams.load() != 0) Broken("a stream counted without one");
    return 0;
}
