#include "watch/subscription.hpp"

namespace vendrel::watch {

Subscription::Subscription(std::shared_ptr<EventQueue> queue, std::filesystem::path path, util::Lifetime lifetime)
    : queue_(std::move(queue)), path_(std::move(path)), lifetime_(std::move(lifetime))
{
}

Subscription::~Subscription()
{
    // Closed before the lifetime ends, so a waiting task that is about to deliver sees the
    // subscriber gone.
    if (queue_)
        queue_->close();
}

boost::asio::awaitable<std::optional<WatchEvent>> Subscription::next()
{
    return queue_->receive();
}

} // namespace vendrel::watch
