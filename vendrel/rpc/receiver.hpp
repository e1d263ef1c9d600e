#pragma once

// `Receiver<T>`: a call argument through which a service reads a stream of items from the peer.
//
// A method takes it like any other argument (`Receiver<Base64> input`); reading the argument
// opens the stream and grants the peer its first credits at once. `recv` yields each item, then
// either the end of the stream (nullopt) or the failure that ended it. A stream cut short (the
// peer's error, an overflowing buffer, an unreadable item, the route or connection gone) always
// ends with a failure, so a service never takes truncated input for complete input.
//
//     while (auto item = co_await input.recv()) {
//         if (auto* chunk = std::get_if<Base64>(&*item))
//             co_await write(chunk->as_bytes());
//         else
//             co_return fail(std::get<protocol::FailureInfo>(*item));
//     }

#include "rpc/channel.hpp"
#include "rpc/inbound_buffer.hpp"
#include "rpc/protocol/rpc_message.hpp"
#include "rpc/serialization_context.hpp"
#include "rpc/stream_item.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace vendrel::rpc {

// Credits granted to the peer of a stream the daemon receives: the first grant, the size of each
// later grant, and the remaining credit below which the next grant goes out.
inline constexpr std::uint32_t stream_grant = 100;
inline constexpr std::uint32_t stream_grant_threshold = 10;

// The failure a service reads when its stream was cut off by the end of its route or connection.
inline constexpr std::string_view stream_interrupted_text = "Stream is interrupted: its route or connection is closed";

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(ChannelReceiver<StreamItem<T>> channel, std::shared_ptr<InboundBuffer<T>> buffer)
        : channel_(std::move(channel)), buffer_(std::move(buffer))
    {
    }

    // The next item, the failure that ended the stream, or nullopt at its normal end.
    boost::asio::awaitable<std::optional<StreamItem<T>>> recv()
    {
        if (!channel_)
            co_return std::nullopt;
        co_return co_await channel_.receive();
    }

    // Completes as soon as the stream has ended with a failure (the peer's error, an overflow,
    // an unreadable item, its route or connection gone), before the items still unread. A
    // service stuck passing an item on to a party that does not take it can then give up,
    // instead of holding its resources for a stream that can never complete.
    boost::asio::awaitable<void> failed() const
    {
        if (buffer_)
            co_await buffer_->failed();
    }

private:
    ChannelReceiver<StreamItem<T>> channel_;
    std::shared_ptr<InboundBuffer<T>> buffer_;
};

namespace detail {

template <class T>
class BufferPush final : public PushClosure {
public:
    explicit BufferPush(std::shared_ptr<InboundBuffer<T>> buffer) : buffer_(std::move(buffer)) {}
    ~BufferPush() override { buffer_->end(protocol::FailureInfo::request(std::string(stream_interrupted_text))); }

    PushOutcome push(const json::value& data) override
    {
        std::optional<std::pair<T, StreamRecords>> read;
        try {
            read.emplace(deserialize_in_context<T>(data));
        } catch (const JsonReadError& error) {
            return NotDeserializable{std::string(error.text())};
        }
        switch (buffer_->try_push(std::move(read->first))) {
        case InboundBuffer<T>::Push::accepted: return Accepted{std::move(read->second)};
        case InboundBuffer<T>::Push::full: return BufferFull{};
        default: return ReceiverDead{};
        }
    }

    void end(std::optional<protocol::FailureInfo> failure) override { buffer_->end(std::move(failure)); }
    bool claim_closing() override { return buffer_->claim_closing(); }

private:
    std::shared_ptr<InboundBuffer<T>> buffer_;
};

// Moves items from the buffer into the service's one-item channel and keeps the peer supplied
// with credits: 100 at once, 100 more whenever fewer than 10 remain after an item is taken.
template <class T>
class BufferForward final : public ForwardFactory {
public:
    BufferForward(std::shared_ptr<InboundBuffer<T>> buffer, ChannelSender<StreamItem<T>> channel)
        : buffer_(std::move(buffer)), channel_(std::move(channel))
    {
    }

    boost::asio::awaitable<void> forward(StreamLink link) override
    {
        const auto buffer = buffer_;
        auto channel = std::move(channel_);
        struct ReleaseOnExit {
            InboundBuffer<T>& buffer;
            ~ReleaseOnExit() { buffer.release_receiver(); }
        } release{*buffer};

        if (!co_await grant_credit(link))
            co_return;
        std::uint32_t grant = stream_grant;
        while (auto item = co_await buffer->take()) {
            const bool failed = std::holds_alternative<protocol::FailureInfo>(*item);
            if (!failed && --grant < stream_grant_threshold) {
                if (!co_await grant_credit(link))
                    co_return;
                grant += stream_grant;
            }
            auto delivering = channel.send(std::move(*item));
            if (!co_await std::move(delivering) || failed)
                co_return;
        }
    }

    bool claim_closing() override { return buffer_->claim_closing(); }

private:
    static boost::asio::awaitable<bool> grant_credit(const StreamLink& link)
    {
        auto sending = link.send(protocol::StreamNext{link.stream_id, stream_grant});
        co_return co_await std::move(sending);
    }

    std::shared_ptr<InboundBuffer<T>> buffer_;
    ChannelSender<StreamItem<T>> channel_;
};

} // namespace detail

template <class T>
struct JsonCodec<Receiver<T>> {
    static Receiver<T> read(const json::value& value)
    {
        const util::UID id = read_json<util::UID>(value);
        auto [sending, receiving] = make_channel<StreamItem<T>>(1);
        auto buffer = std::make_shared<InboundBuffer<T>>();
        FromRemoteStream stream{id, std::make_unique<detail::BufferPush<T>>(buffer),
                                std::make_unique<detail::BufferForward<T>>(buffer, std::move(sending))};
        if (!SerializationContext::register_stream(std::move(stream)))
            throw JsonReadError("Receiver can only be deserialized in presense of call context");
        return Receiver<T>(std::move(receiving), std::move(buffer));
    }
};

} // namespace vendrel::rpc
