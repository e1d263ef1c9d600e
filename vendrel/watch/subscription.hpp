#pragma once

#include "util/lifetime.hpp"
#include "watch/event_queue.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>

namespace vendrel::watch {

// What a subscriber holds. Releasing it ends the subscription: its lifetime's clean-ups remove
// every registry entry made for it and stop a wait for a missing path.
class Subscription {
public:
    Subscription(std::shared_ptr<EventQueue> queue, std::filesystem::path path, util::Lifetime lifetime);
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&&) = delete;
    ~Subscription();

    // The next event; nullopt once nothing can send any more.
    boost::asio::awaitable<std::optional<WatchEvent>> next();

    // Canonical when the path existed at subscription, as given otherwise.
    const std::filesystem::path& path() const { return path_; }

private:
    std::shared_ptr<EventQueue> queue_;
    std::filesystem::path path_;
    util::Lifetime lifetime_;
};

} // namespace vendrel::watch
