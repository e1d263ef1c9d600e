#pragma once

#include "rpc/stream_budget.hpp"
#include "rpc/stream_record.hpp"
#include "util/async_condition.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vendrel::rpc {

// What the Senders of one stream and the stream's pump share. While the stream has credit and
// nothing waits before it, a Sender's item goes straight onto the connection's outgoing queue:
// the producer runs ahead of the socket within the peer's credit, without a hand-off per item.
// Without credit the item waits here, one at most, for the pump, which sends it once credit comes;
// an item never overtakes one sent before it. The pump also sends the stream's end.
class StreamOutlet {
public:
    // A written item: sent at once when it may, else queued once the place is free. False once the
    // stream is over (ended, or its connection side gone, or the connection closing).
    boost::asio::awaitable<bool> send(PulledData item);

    // Sends the items in order as `send` sends each, with one lock and one hand-off to the
    // connection's queue for every run of whole messages that the credit lets out at once. False
    // once the stream is over; the items not sent are dropped.
    boost::asio::awaitable<bool> send_all(std::vector<PulledData> items);

    // Waits until an item could be written without waiting for room, then tells how many could:
    // the credit not yet used, plus the one item that may wait for credit. 0 once the stream is over.
    boost::asio::awaitable<std::uint64_t> room();

    // Ends the stream after any queued item: normally (nullopt) or with the failure. The first end
    // wins; later items are refused.
    void end(std::optional<protocol::FailureInfo> failure);

    // Completes once the connection side is gone: the stream can no longer be written.
    boost::asio::awaitable<void> gone();

    // The connection took the stream: from now on items may go out directly, through `send`.
    void attach(std::shared_ptr<StreamBudget> budget, ItemSend send, StreamLink link);

    // Where the stream's messages go, once the connection took it.
    std::optional<StreamLink> link();

    // The pump's pull, after it took a credit: the queued item, else the end once there is one.
    // Each pull also tells that the item pulled before has been queued for the socket.
    boost::asio::awaitable<Pull> next();

    // The connection side is gone (the pump ended or was stopped).
    void release();

private:
    // Under the mutex: whether an item may go out directly now; takes its credit if so.
    bool may_send_directly();

    // Under the mutex: waits until the queued place is free or the stream is over.
    boost::asio::awaitable<void> wait_for_room(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    util::AsyncCondition room_;    // senders: the queued place is free, or the stream is over
    util::AsyncCondition pending_; // the pump: an item is queued, or the stream ended
    util::AsyncCondition left_;    // gone() waiters
    std::shared_ptr<StreamBudget> budget_;
    ItemSend send_;
    std::optional<StreamLink> link_;
    std::optional<PulledData> queued_;
    bool pump_sending_ = false; // the pump has pulled an item and not yet queued it for the socket
    std::optional<Pull> end_;
    bool gone_ = false;
};

// The pump's side of an outlet. Releasing it tells the Senders that the stream is gone.
class OutletSource final : public ItemSource {
public:
    explicit OutletSource(std::shared_ptr<StreamOutlet> outlet) : outlet_(std::move(outlet)) {}
    ~OutletSource() override { outlet_->release(); }
    OutletSource(const OutletSource&) = delete;
    OutletSource& operator=(const OutletSource&) = delete;

    void attach(const std::shared_ptr<StreamBudget>& budget, const ItemSend& send, const StreamLink& link) override
    {
        outlet_->attach(budget, send, link);
    }

    boost::asio::awaitable<Pull> next() override { return outlet_->next(); }

private:
    std::shared_ptr<StreamOutlet> outlet_;
};

} // namespace vendrel::rpc
