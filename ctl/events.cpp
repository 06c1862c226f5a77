// The feed of changes that the event streams read.
#include "events.h"

// A kept of 0 becomes 1, so Publish never drops the change it has just added and Latest has it.
ChangeFeed::ChangeFeed(size_t kept) : kept_(kept > 0 ? kept : 1) {}

long long ChangeFeed::Publish(const std::string& json) {
    std::lock_guard<std::mutex> lock(mutex_);
    const long long number = ++last_;
    changes_.push_back({number, json});
    if (changes_.size() > kept_) changes_.pop_front();
    return number;
}

int ChangeFeed::Since(long long after, size_t most, std::vector<Change>* out) {
    out->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (last_ <= after) return FeedNothing;
    // Kept: changes_.front().number .. last_; the next one wanted is after + 1.
    if (changes_.empty() || changes_.front().number > after + 1 || static_cast<size_t>(last_ - after) > most) {
        return FeedBehind;
    }
    for (const Change& c : changes_) {
        if (c.number > after) out->push_back(c);
    }
    return FeedChanges;
}

Change ChangeFeed::Latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return changes_.empty() ? Change{0, ""} : changes_.back();
}
