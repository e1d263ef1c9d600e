#pragma once

#include "rpc/async_queue.hpp"
#include "rpc/protocol/rpc_message.hpp"
#include "rpc/protocol/transport_message.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>

namespace vendrel::rpc {

// The queue between a connection's message loop (with its call tasks and stream pumps) and its
// socket tasks.
using TransportQueue = AsyncQueue<protocol::TransportMessage>;

// Where the messages of one stream go: the connection's outgoing queue, addressed to the route
// of the call that opened the stream, from the daemon's instance.
struct StreamLink {
    std::shared_ptr<TransportQueue> outgoing;
    util::UID instance;
    util::UID route;
    util::UID stream_id;

    // Queues one message; false when the outgoing queue has closed. Callers build the message in a
    // statement of its own: temporaries inside a co_await expression are not safe with g++ 12.
    boost::asio::awaitable<bool> send(protocol::RpcMessage message) const;
};

} // namespace vendrel::rpc
