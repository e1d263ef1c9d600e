#include "rpc/stream_link.hpp"

namespace vendrel::rpc {

boost::asio::awaitable<bool> StreamLink::send(protocol::RpcMessage message) const
{
    const auto queue = outgoing;
    auto sending = queue->send(protocol::envelope_text(instance, route, message));
    co_return co_await std::move(sending);
}

boost::asio::awaitable<bool> StreamLink::send(protocol::StreamBytes message) const
{
    const auto queue = outgoing;
    auto sending = queue->send(protocol::envelope_text(instance, route, message));
    co_return co_await std::move(sending);
}

} // namespace vendrel::rpc
