#include "rpc/stream_link.hpp"

namespace vendrel::rpc {

boost::asio::awaitable<bool> StreamLink::send(protocol::RpcMessage message) const
{
    const auto queue = outgoing;
    auto sending = queue->send(protocol::make_envelope(instance, route, message));
    co_return co_await std::move(sending);
}

} // namespace vendrel::rpc
