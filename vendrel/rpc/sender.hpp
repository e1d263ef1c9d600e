#pragma once

// `Sender<T>`: a call argument through which a service sends a stream of items to the peer.
//
// A method takes it like any other argument (`Sender<Base64> output`); reading the argument
// opens the stream under the identifier the peer chose. Each `send` waits until the stream's
// one-item channel has room; the connection sends an item only when the peer has granted credit,
// so a producer is never more than one item ahead. The stream ends normally when every copy of
// the Sender is released (or `close`d), or with a failure through `fail`.
//
//     while (auto chunk = co_await read_some()) {
//         if (!co_await output.send(Base64(*chunk)))
//             break; // SendError: the peer or the connection closed the stream
//     }

#include "logging/failure_text.hpp"
#include "rpc/channel.hpp"
#include "rpc/serialization_context.hpp"
#include "rpc/stream_item.hpp"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <string_view>

namespace vendrel::rpc {

// Why `Sender::send` refused an item: the stream can no longer be written.
struct SendError {
    static constexpr std::string_view text = "Corresponding receiver is dropped";
    static constexpr std::string_view debug_text = "SendError";
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(ChannelSender<StreamItem<T>> channel) : channel_(std::move(channel)) {}

    // Waits for room, then queues the item. False (a SendError) when the stream is closed; the
    // item is dropped.
    boost::asio::awaitable<bool> send(T item) const
    {
        if (!channel_)
            co_return false;
        auto sending = channel_.send(StreamItem<T>(std::move(item)));
        co_return co_await std::move(sending);
    }

    // Ends the stream with the error's failure text (with its causes, every byte kept) as its
    // "requestError", then releases this end. On a closed stream the failure is dropped without a
    // report.
    boost::asio::awaitable<void> fail(const std::exception_ptr& error)
    {
        auto channel = std::move(channel_);
        channel_.reset();
        if (!channel)
            co_return;
        auto sending = channel.send(protocol::FailureInfo::request(logging::failure_text(error)));
        co_await std::move(sending);
    }

    // Releases this end; the stream ends normally once every copy is released.
    void close() { channel_.reset(); }

    // Completes when the stream can no longer be written.
    boost::asio::awaitable<void> closed() const
    {
        if (channel_)
            co_await channel_.receiver_gone();
    }

private:
    ChannelSender<StreamItem<T>> channel_;
};

namespace detail {

// Pulls the items a service sent and writes each in its own serialization context.
template <class T>
class SenderSource final : public ItemSource {
public:
    explicit SenderSource(ChannelReceiver<StreamItem<T>> channel) : channel_(std::move(channel)) {}

    boost::asio::awaitable<Pull> next() override
    {
        auto item = co_await channel_.receive();
        if (!item)
            co_return PulledEnd{};
        if (auto* failure = std::get_if<protocol::FailureInfo>(&*item))
            co_return std::move(*failure);
        try {
            auto [value, records] = serialize_in_context(std::get<T>(*item));
            co_return PulledData{std::move(value), std::move(records)};
        } catch (const std::exception& error) {
            co_return protocol::FailureInfo::request(logging::failure_text(error));
        }
    }

private:
    ChannelReceiver<StreamItem<T>> channel_;
};

} // namespace detail

template <class T>
struct JsonCodec<Sender<T>> {
    static Sender<T> read(const json::value& value)
    {
        const util::UID id = read_json<util::UID>(value);
        auto [sending, receiving] = make_channel<StreamItem<T>>(1);
        auto source = std::make_unique<detail::SenderSource<T>>(std::move(receiving));
        if (!SerializationContext::register_stream(ToRemoteStream{id, std::move(source)}))
            throw JsonReadError("Sender can only be deserialized in presense of call context");
        return Sender<T>(std::move(sending));
    }
};

} // namespace vendrel::rpc
