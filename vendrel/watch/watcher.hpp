#pragma once

#include "util/lifetime.hpp"
#include "watch/event_queue.hpp"
#include "watch/notifier.hpp"
#include "watch/raw_queue.hpp"
#include "watch/subscription.hpp"
#include "watch/subscription_table.hpp"
#include "watch/watch_mode.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

namespace vendrel::watch {

// Turns the kernel's change notifications into per-path events for any number of
// subscribers. One shared instance serves the whole daemon; its event loop keeps it alive.
//
// A kernel watch is shared by every subscription of its path, at the strongest mode asked for.
// A path that does not exist yet is waited for through its nearest existing ancestor.
class Watcher : public std::enable_shared_from_this<Watcher> {
public:
    // Starts the event loop on the executor. Events under an ignored prefix are dropped.
    // Throws when the kernel refuses the notifier.
    static std::shared_ptr<Watcher> create(
        boost::asio::any_io_executor executor, std::vector<std::filesystem::path> ignored_prefixes);

    // Blocks on the file system and the registry: run it on the pool for blocking work.
    // Throws when the path cannot be canonicalized or watched, with that as the context.
    Subscription watch(const std::filesystem::path& path, WatchMode mode);

    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    Watcher(boost::asio::any_io_executor executor, std::vector<std::filesystem::path> ignored_prefixes);

    struct PathWait;

    // Adds a registry entry (and the kernel watch it needs) that ends with the lifetime. `first`
    // goes to the subscriber before anything the new watch reports. When the kernel refuses the
    // path nothing is added and its error is returned.
    std::error_code try_register(const std::filesystem::path& path, WatchMode mode,
        const util::LifetimeHandle& lifetime, const SharedSink& sink, std::optional<WatchEvent> first = std::nullopt);
    // As try_register, but a refusal is thrown with the path as its context.
    void register_path(const std::filesystem::path& path, WatchMode mode, const util::LifetimeHandle& lifetime,
        const SharedSink& sink);
    // Has the kernel watch the path in at least this mode, unless a watch of what the path names
    // now already does. Called with the registry locked.
    std::error_code cover(const std::filesystem::path& path, WatchMode mode);
    void unregister(std::uint32_t id);
    bool is_ignored(const std::filesystem::path& path) const;
    void route(const RawEvent& raw);
    void route_one(const WatchEvent& event);

    // Waits through `ancestor`, an existing ancestor of the wait's target. False when it went away
    // before the kernel watched it: the wait looks for the nearest ancestor again.
    bool watch_ancestor(PathWait& wait, const std::filesystem::path& ancestor);
    // Hands the found target to its subscriber. False when it went away before the kernel watched
    // it: the wait goes on.
    bool deliver_found(const PathWait& wait);

    static boost::asio::awaitable<void> event_loop(std::weak_ptr<Watcher> weak, RawQueue::Receiver raw);
    static boost::asio::awaitable<void> wait_for_path(std::shared_ptr<Watcher> self, PathWait wait);

    const boost::asio::any_io_executor executor_;
    const std::vector<std::filesystem::path> ignored_prefixes_;
    std::atomic<std::uint32_t> next_id_{0};
    std::mutex mutex_;
    SubscriptionTable subscriptions_;
    std::map<std::filesystem::path, WatchMode> watched_;
    std::shared_ptr<RawQueue> raw_;
    std::unique_ptr<Notifier> notifier_;
};

// The nearest of the path and its ancestors that exists (following symbolic links).
std::optional<std::filesystem::path> nearest_existing_ancestor(const std::filesystem::path& path);

} // namespace vendrel::watch
