/*
 * Moves stream items between a connection and its services. For a stream the daemon sends,
 * register_payload_streams gives its source a fresh budget, a direct send path and a link, spawns
 * pump_stream_to_remote and registers it with an abort closure. That pump takes one credit per
 * pull and ends with one stream_closed. For a stream the daemon receives, it registers the push
 * closure and spawns pump_stream_from_remote, which runs the forwarding, unregisters the stream
 * and may send stream_closed.
 */
#include "rpc/stream_pumps.hpp"

#include "logging/logging.hpp"
#include "util/overloaded.hpp"
#include "util/task.hpp"
#include "rpc/executor_log.hpp"

namespace vendrel::rpc {

namespace {

// The pump's last message. Every outcome but more data ends the stream.
protocol::RpcMessage closing_message(const util::UID& stream_id, Pull& pull)
{
    // A failure pull carries its info into stream_closed; a PulledEnd closes the stream without
    // one.
    if (auto* failure = std::get_if<protocol::FailureInfo>(&pull))
        return protocol::StreamClosed{stream_id, std::move(*failure)};
    return protocol::StreamClosed{stream_id, std::nullopt};
}

// Pulls one item and sends it, or the stream's closing message. False once the stream is over.
boost::asio::awaitable<bool> send_next_item(ItemSource& source, const StreamLink& link,
                                            const ConnectionContext& connection)
{
    // Waits until the source yields an item or an end; the credit was already taken by the caller.
    Pull pull = co_await source.next();
    if (auto* data = std::get_if<PulledData>(&pull)) {
        auto sending = send_item(std::move(*data), link, connection);
        co_return co_await std::move(sending);
    }
    // The closing message's outcome is not checked: the stream is over either way.
    auto closing = link.send(closing_message(link.stream_id, pull));
    co_await std::move(closing);
    co_return false;
}

} // namespace

boost::asio::awaitable<bool> send_item(PulledData item, StreamLink link, ConnectionContext connection)
{
    // Streams met while writing this item are registered before the item is queued.
    register_payload_streams(std::move(item.records), connection, link.route);
    if (auto* written = std::get_if<WrittenMessage>(&item.value)) {
        auto sending = link.send_text(std::move(written->text));
        co_return co_await std::move(sending);
    }
    if (auto* bytes = std::get_if<protocol::ByteContent>(&item.value)) {
        // The bytes are written into the envelope text here, on the caller's coroutine.
        auto sending = link.send_text(link.written(std::move(*bytes)));
        co_return co_await std::move(sending);
    }
    // The remaining alternative is a JSON value, sent wrapped in StreamData.
    auto sending = link.send(protocol::StreamData{link.stream_id, std::move(std::get<boost::json::value>(item.value))});
    co_return co_await std::move(sending);
}

boost::asio::awaitable<void> pump_stream_to_remote(std::unique_ptr<ItemSource> source,
                                                   std::shared_ptr<StreamBudget> budget, ConnectionContext connection,
                                                   util::UID route, util::UID stream_id, Registry::Generation generation)
{
    const StreamLink link = connection.link(route, stream_id);
    bool more = true;
    while (more) {
        executor_log()->trace("Withdrawing budget for stream {}, {} available", stream_id.as_str(), budget->available());
        // A terminated budget ends the pump without sending stream_closed.
        if (!co_await budget->take())
            break;
        // False after the closing message was sent or when the outgoing queue has closed.
        more = co_await send_next_item(*source, link, connection);
    }
    // The removed entry's abort closure is cleared, as this pump is already ending; the generation
    // passed is the one it was registered under.
    if (auto entry = connection.registry->unregister_stream_to_remote(route, stream_id, generation))
        entry->cancel_pump = nullptr; // this task is ending by itself
}

boost::asio::awaitable<void> pump_stream_from_remote(std::unique_ptr<ForwardFactory> forward,
                                                     ConnectionContext connection, util::UID route,
                                                     util::UID stream_id, Registry::Generation generation)
{
    const StreamLink link = connection.link(route, stream_id);
    auto forwarding = forward->forward(link);
    co_await std::move(forwarding);
    connection.registry->unregister_stream_from_remote(route, stream_id, generation);
    // Only when the forward side wins claim_closing does this pump send stream_closed, so the
    // stream's end is answered once.
    if (!forward->claim_closing())
        co_return;
    auto closing = link.send(protocol::StreamClosed{stream_id, std::nullopt});
    co_await std::move(closing);
}

void register_payload_streams(StreamRecords records, const ConnectionContext& connection, const util::UID& route)
{
    for (StreamRecord& record : records) {
        std::visit(util::Overloaded{
                       [&](ToRemoteStream& stream) {
                           // A fresh budget holds no permits, so the pump waits at its first take
                           // until credit is added.
                           auto budget = std::make_shared<StreamBudget>();
                           const StreamLink link = connection.link(route, stream.id);
                           // The direct send path is send_item on the same link and connection, so
                           // items sent without the pump still register their streams.
                           stream.source->attach(budget, [link, connection](PulledData item) {
                               return send_item(std::move(item), link, connection);
                           }, link);
                           const auto generation = connection.registry->new_generation();
                           // The pump is spawned on the connection's executor; its handle is
                           // captured so the registry can abort it.
                           const auto pump = util::spawn(
                               connection.executor, pump_stream_to_remote(std::move(stream.source), budget, connection,
                                                                          route, stream.id, generation));
                           // The registry keeps the abort closure and the budget under this route,
                           // id and generation.
                           connection.registry->register_stream_to_remote(
                               route, stream.id, generation, [pump] { pump.abort(); }, std::move(budget));
                       },
                       [&](FromRemoteStream& stream) {
                           const auto generation = connection.registry->new_generation();
                           // A refused registration drops the stream: no forwarding pump is
                           // spawned.
                           if (!connection.registry->register_stream_from_remote(route, stream.id, generation,
                                                                                 std::move(stream.push)))
                               return;
                           // The handle is not kept: the forwarding pump is not stopped through
                           // this path.
                           util::spawn(connection.executor,
                                       pump_stream_from_remote(std::move(stream.forward), connection, route,
                                                               stream.id, generation));
                       },
                   },
                   static_cast<std::variant<ToRemoteStream, FromRemoteStream>&>(record));
    }
}

} // namespace vendrel::rpc
