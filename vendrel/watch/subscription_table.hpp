#pragma once

#include "watch/event_queue.hpp"
#include "watch/watch_mode.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vendrel::watch {

// The watcher's subscriptions: which sending ends want an event about a path. Entries are kept by
// the path they watch, so an event costs a lookup of its path and of each of its ancestors,
// however many subscriptions there are. Not synchronised; the watcher guards it with its
// registry mutex.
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
    struct Member {
        SharedSink sink;
        WatchMode mode;
    };
    using Members = std::unordered_map<std::uint32_t, Member>;

    // The entries of one path key, in modes at least as strong as `weakest`, onto `out`.
    void collect(const std::string& key, WatchMode weakest, std::vector<SharedSink>& out) const;

    // Path key -> the entries watching that path.
    std::unordered_map<std::string, Members> by_path_;
    // Identifier -> the path key it is filed under.
    std::unordered_map<std::uint32_t, std::string> keys_;
};

} // namespace vendrel::watch
