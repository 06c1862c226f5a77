// The changes of the board's state, kept for the event streams: the exchange
// loop publishes each one and never waits; the server takes them for each
// stream in order from where that stream is. A stream that falls further
// behind than the feed keeps is told so, and gets the state as it is, rather
// than the loop waiting for it or the feed growing.
#ifndef SERIO8_CTL_EVENTS_H
#define SERIO8_CTL_EVENTS_H

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct Change {
    long long number;  // 1, 2, 3...
    std::string json;  // the state after it (api.h)
};

enum FeedResult { FeedNothing, FeedChanges, FeedBehind };

class ChangeFeed {
public:
    explicit ChangeFeed(size_t kept);

    // Adds the next change; its number is one more than the last one's.
    // Takes the lock only to append: no stream can hold it up.
    long long Publish(const std::string& json);

    // The changes after number `after`, into *out (replaced), at once:
    // FeedChanges when there are some, FeedNothing when there are none yet,
    // FeedBehind when some after `after` are no longer kept or more than
    // `most` of them came since.
    int Since(long long after, size_t most, std::vector<Change>* out);

    // The last change (number 0 and "" before the first).
    Change Latest();

private:
    std::mutex mutex_;
    std::deque<Change> changes_;
    size_t kept_;
    long long last_ = 0;
};

#endif
