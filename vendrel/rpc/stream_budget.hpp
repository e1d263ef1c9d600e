#pragma once

#include "util/async_condition.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <mutex>

namespace vendrel::rpc {

// The credits of one stream the daemon sends: permits granted by the peer's "stream_next",
// taken one per message by the stream's pump. Terminating it ends a pump that waits for credit.
class StreamBudget {
public:
    // Adds permits; counts saturate instead of wrapping.
    void add(std::uint32_t count);

    // Waits for a permit and takes it: true, or false once the budget is terminated.
    boost::asio::awaitable<bool> take();

    // Takes a permit if one is there, without waiting.
    bool try_take();

    void terminate();

    std::uint64_t available() const;

private:
    mutable std::mutex mutex_;
    std::uint64_t permits_ = 0;
    bool terminated_ = false;
    util::AsyncCondition changed_;
};

} // namespace vendrel::rpc
