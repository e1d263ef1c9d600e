/*
 * Couples a stream's Senders and its pump through one mutex. send and send_all put an item
 * straight onto the outgoing path when may_send_directly allows it; otherwise the item parks in
 * the single queued_ slot, which next hands to the pump. room_, pending_ and left_ wake senders,
 * the pump and gone() waiters. Items bypass the pump only after attach, and end or release make
 * later sends fail.
 */
#include "rpc/stream_outlet.hpp"

namespace vendrel::rpc {

bool StreamOutlet::may_send_directly()
{
    // Direct sending needs an attached budget, an empty slot and no item still held by the pump,
    // so an item never overtakes an earlier one; only then is a credit taken.
    return budget_ && !queued_ && !pump_sending_ && budget_->try_take();
}

boost::asio::awaitable<void> StreamOutlet::wait_for_room(std::unique_lock<std::mutex>& lock)
{
    while (!gone_ && !end_ && queued_) {
        co_await room_.wait(lock);
        lock.lock();
    }
}

boost::asio::awaitable<std::uint64_t> StreamOutlet::room()
{
    std::unique_lock lock(mutex_);
    co_await wait_for_room(lock);
    if (gone_ || end_)
        co_return 0;
    // Example: 3 unused credits give 4, the extra one being the slot where an item may wait;
    // before attach the answer is 1.
    co_return (budget_ ? budget_->available() : 0) + 1;
}

boost::asio::awaitable<bool> StreamOutlet::send(PulledData item)
{
    std::unique_lock lock(mutex_);
    co_await wait_for_room(lock);
    if (gone_ || end_)
        co_return false;
    if (!may_send_directly()) {
        // Parked without credit; the pump's next() takes it once the pump has its own credit.
        queued_ = std::move(item);
        lock.unlock();
        pending_.notify_one();
        co_return true;
    }
    // The send function is copied so that it can run after the lock is dropped.
    const ItemSend send = send_;
    lock.unlock();
    auto sending = send(std::move(item));
    co_return co_await std::move(sending);
}

boost::asio::awaitable<bool> StreamOutlet::send_all(std::vector<PulledData> items)
{
    auto item = items.begin();
    while (item != items.end()) {
        std::vector<std::string> texts;
        std::optional<StreamLink> link;
        {
            std::unique_lock lock(mutex_);
            co_await wait_for_room(lock);
            if (gone_ || end_)
                co_return false;
            // Only whole written messages are batched; an item of another kind, or one without
            // credit, ends the run.
            while (item != items.end() && std::holds_alternative<WrittenMessage>(item->value) && may_send_directly()) {
                texts.push_back(std::move(std::get<WrittenMessage>(item->value).text));
                ++item;
            }
            link = link_;
        }
        // An empty run means the current item cannot go directly, so it goes alone through send,
        // which may park it.
        if (texts.empty()) {
            auto sending = send(std::move(*item++));
            if (!co_await std::move(sending))
                co_return false;
            continue;
        }
        // The whole run reaches the outgoing queue in one call, through the link copied under the
        // lock.
        auto queueing = link->outgoing->send_all(std::move(texts));
        if (!co_await std::move(queueing))
            co_return false;
    }
    co_return true;
}

void StreamOutlet::end(std::optional<protocol::FailureInfo> failure)
{
    {
        std::lock_guard lock(mutex_);
        // A second end, normal or failed, is ignored.
        if (end_)
            return;
        if (failure)
            end_.emplace(std::move(*failure));
        else
            end_.emplace(PulledEnd{});
    }
    pending_.notify_one();
    room_.notify_all();
}

boost::asio::awaitable<void> StreamOutlet::gone()
{
    std::unique_lock lock(mutex_);
    while (!gone_) {
        co_await left_.wait(lock);
        lock.lock();
    }
}

void StreamOutlet::attach(std::shared_ptr<StreamBudget> budget, ItemSend send, StreamLink link)
{
    std::lock_guard lock(mutex_);
    budget_ = std::move(budget);
    send_ = std::move(send);
    link_ = std::move(link);
}

std::optional<StreamLink> StreamOutlet::link()
{
    std::lock_guard lock(mutex_);
    return link_;
}

boost::asio::awaitable<Pull> StreamOutlet::next()
{
    std::unique_lock lock(mutex_);
    // Each pull means the item pulled before has been queued, so direct sends may resume.
    pump_sending_ = false;
    while (!queued_ && !end_) {
        co_await pending_.wait(lock);
        lock.lock();
    }
    if (queued_) {
        Pull item = std::move(*queued_);
        queued_.reset();
        pump_sending_ = true;
        lock.unlock();
        room_.notify_all();
        co_return item;
    }
    // end_ stays engaged after the move, so senders keep being refused.
    co_return std::move(*end_);
}

void StreamOutlet::release()
{
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
        // A parked item is dropped because no pump will pull it.
        queued_.reset();
    }
    room_.notify_all();
    left_.notify_all();
}

} // namespace vendrel::rpc
