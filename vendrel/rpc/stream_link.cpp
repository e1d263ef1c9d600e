/*
 * Queues one stream's messages on the connection's outgoing queue, writing RPC messages into
 * envelope text from instance to route.
 */
#include "rpc/stream_link.hpp"

namespace vendrel::rpc {

boost::asio::awaitable<bool> StreamLink::send(protocol::RpcMessage message) const
{
    // The queue pointer is copied into the coroutine so the awaited send keeps it alive.
    const auto queue = outgoing;
    auto sending = queue->send(protocol::envelope_text(instance, route, message));
    co_return co_await std::move(sending);
}

boost::asio::awaitable<bool> StreamLink::send_text(std::string text) const
{
    const auto queue = outgoing;
    auto sending = queue->send(std::move(text));
    co_return co_await std::move(sending);
}

std::string StreamLink::written(protocol::ByteContent bytes) const
{
    return protocol::envelope_text(instance, route, protocol::StreamBytes{stream_id, std::move(bytes)});
}

} // namespace vendrel::rpc
