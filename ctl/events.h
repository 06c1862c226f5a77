// The changes of the board's state, kept for the event streams: the exchange
// loop publishes each one and never waits; each stream's own thread takes
// them in order from where it is, and waits for more on a condition
// variable. A stream that falls further behind than the feed keeps is told
// so and dropped, rather than the loop waiting for it or the feed growing.
#ifndef SERIO8_CTL_EVENTS_H
#define SERIO8_CTL_EVENTS_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct Change {
    long long number;  // 1, 2, 3...: the event's id
    std::string json;  // the state after it (api.h)
};

enum FeedResult { FeedTimedOut, FeedChanges, FeedBehind, FeedClosed };

class ChangeFeed {
public:
    explicit ChangeFeed(size_t kept);

    // Adds the next change; its number is one more than the last one's.
    // Takes the lock only to append: no stream can hold it up.
    long long Publish(const std::string& json);

    // The changes after number `after`, into *out (replaced): FeedChanges at
    // once when there are some, else when the next one comes; FeedTimedOut
    // after `timeoutMs` without one; FeedBehind when some after `after` are
    // no longer kept; FeedClosed once Close was called.
    int Wait(long long after, int timeoutMs, std::vector<Change>* out);

    // The last change (number 0 and "" before the first).
    Change Latest();

    // Wakes every waiting stream for good: the server is stopping.
    void Close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Change> changes_;
    size_t kept_;
    long long last_ = 0;
    bool closed_ = false;
};

#endif
