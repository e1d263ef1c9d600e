#pragma once

#include "rpc/async_queue.hpp"
#include "rpc/protocol/rpc_message.hpp"
#include "rpc/protocol/transport_message.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>

namespace vendrel::rpc {

// The queue from a connection's socket receiver to its message loop.
using IncomingQueue = AsyncQueue<protocol::TransportMessage>;

// The queue from a connection's message loop, call tasks and stream pumps to its socket sender:
// transport messages already written as JSON text, each to go out as one text frame. Whoever
// queues a message writes it, so that the sender holds up nothing with the writing of a large one.
using OutgoingQueue = AsyncQueue<std::string>;

// Where the messages of one stream go: the connection's outgoing queue, addressed to the route
// of the call that opened the stream, from the daemon's instance.
struct StreamLink {
    std::shared_ptr<OutgoingQueue> outgoing;
    util::UID instance;
    util::UID route;
    util::UID stream_id;

    // Queues one message; false when the outgoing queue has closed. Callers build the message in a
    // statement of its own: temporaries inside a co_await expression are not safe with g++ 12.
    boost::asio::awaitable<bool> send(protocol::RpcMessage message) const;
    // Queues a message already written for this link.
    boost::asio::awaitable<bool> send_text(std::string text) const;

    // The text of a message of bytes of this stream; pure, so any thread may write it.
    std::string written(protocol::ByteContent bytes) const;
};

} // namespace vendrel::rpc
