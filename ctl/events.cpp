// The feed of changes that the event streams read.
#include "events.h"

#include <chrono>

ChangeFeed::ChangeFeed(size_t kept) : kept_(kept > 0 ? kept : 1) {}

long long ChangeFeed::Publish(const std::string& json) {
    long long number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        number = ++last_;
        changes_.push_back({number, json});
        if (changes_.size() > kept_) changes_.pop_front();
    }
    changed_.notify_all();
    return number;
}

int ChangeFeed::Wait(long long after, int timeoutMs, std::vector<Change>* out) {
    out->clear();
    std::unique_lock<std::mutex> lock(mutex_);
    const bool woke = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [&] { return closed_ || last_ > after; });
    if (closed_) return FeedClosed;
    if (!woke) return FeedTimedOut;
    // Kept: changes_.front().number .. last_; the next one wanted is after + 1.
    if (changes_.empty() || changes_.front().number > after + 1) return FeedBehind;
    for (const Change& c : changes_) {
        if (c.number > after) out->push_back(c);
    }
    return FeedChanges;
}

Change ChangeFeed::Latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_.empty() ? Change{0, ""} : changes_.back();
}

void ChangeFeed::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}
