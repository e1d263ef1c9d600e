#pragma once

#include "watch/event_queue.hpp"
#include "watch/watch_mode.hpp"

#include <cstdint>
#include <filesystem>
#include <unordered_map>
#include <vector>

namespace vendrel::watch {

// The watcher's subscriptions: which sending ends want an event about a path. Not synchronised;
// the watcher guards it with its registry mutex.
class SubscriptionTable {
public:
    struct Entry {
        std::filesystem::path path;
        SharedSink sink;
        WatchMode mode;
    };

    // An entry under an identifier already in use replaces the older one.
    void insert(std::uint32_t id, Entry entry);

    // The removed entry's sending end, for the caller to release outside its lock; null when
    // there was none.
    SharedSink erase(std::uint32_t id);

    // The sending end of every entry whose mode matches the path, once per matching entry.
    std::vector<SharedSink> subscribers_of(const std::filesystem::path& path) const;

private:
    std::unordered_map<std::uint32_t, Entry> entries_;
};

} // namespace vendrel::watch
