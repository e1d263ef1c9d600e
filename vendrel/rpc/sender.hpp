#pragma once

// `Sender<T>`: a call argument through which a service sends a stream of items to the peer.
//
// A method takes it like any other argument (`Sender<Base64> output`); reading the argument
// opens the stream under the identifier the peer chose. While the peer has granted credit, `send`
// writes the item and queues it for the socket at once; without credit one item waits for it and
// the next `send` waits for that one to go, so a producer is never more than one item ahead. The
// stream ends normally when every copy of the Sender is released (or `close`d), or with a failure
// through `fail`.
//
//     while (auto chunk = co_await read_some()) {
//         if (!co_await output.send(Base64(*chunk)))
//             break; // SendError: the peer or the connection closed the stream
//     }

#include "logging/failure_text.hpp"
#include "rpc/serialization_context.hpp"
#include "rpc/stream_outlet.hpp"

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <cstdint>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

namespace vendrel::rpc {

// Why `Sender::send` refused an item: the stream can no longer be written.
struct SendError {
    static constexpr std::string_view text = "Corresponding receiver is dropped";
    static constexpr std::string_view debug_text = "SendError";
};

// Item types whose JsonCodec can hand an item over as bytes (some of their items, or all), to be
// encoded straight into the message text.
template <class T>
concept HasByteContent = requires(T& item) {
    { JsonCodec<T>::byte_content(item) } -> std::same_as<std::optional<protocol::ByteContent>>;
};

namespace detail {

// The item as its sendable form: its bytes where its type has them, else its JSON value with the
// streams met while writing it.
template <class T>
PulledData written_item(T& item)
{
    if constexpr (HasByteContent<T>) {
        if (auto bytes = JsonCodec<T>::byte_content(item))
            return PulledData{std::move(*bytes), {}};
    }
    auto [value, records] = serialize_in_context(item);
    return PulledData{std::move(value), std::move(records)};
}

// The item as its sendable form, its whole message text where its bytes have one and the link is
// known: the encoding then costs the thread that writes the item, not the connection's.
template <class T>
PulledData written_for(T& item, const std::optional<StreamLink>& link)
{
    if constexpr (HasByteContent<T>) {
        if (link) {
            if (auto bytes = JsonCodec<T>::byte_content(item))
                return PulledData{WrittenMessage{link->written(std::move(*bytes))}, {}};
        }
    }
    return written_item(item);
}

// Ends the stream normally when the last copy of a Sender is released.
struct OutletEnd {
    explicit OutletEnd(std::shared_ptr<StreamOutlet> o) : outlet(std::move(o)) {}
    ~OutletEnd() { outlet->end(std::nullopt); }
    OutletEnd(const OutletEnd&) = delete;
    OutletEnd& operator=(const OutletEnd&) = delete;

    std::shared_ptr<StreamOutlet> outlet;
};

} // namespace detail

// Writes items of one stream into their sendable form on any thread, for `Sender::send_all_written`:
// a producer that makes its items on a pool thread writes them there too.
template <class T>
class ItemWriter {
public:
    explicit ItemWriter(std::optional<StreamLink> link) : link_(std::move(link)) {}

    // Throws what writing the item throws.
    PulledData operator()(T item) const { return detail::written_for(item, link_); }

    // The item as `send` holds it, its bytes not yet written into a message: for an item that is to
    // wait for credit, as long as the peer likes, in less room than its text would take.
    PulledData held(T item) const { return detail::written_item(item); }

private:
    std::optional<StreamLink> link_;
};

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<StreamOutlet> outlet)
        : end_(std::make_shared<detail::OutletEnd>(std::move(outlet)))
    {
    }

    // Writes the item and sends or queues it, waiting for room. False (a SendError) when the
    // stream is closed; the item is dropped. An item that cannot be written ends the stream with
    // the failure.
    boost::asio::awaitable<bool> send(T item) const
    {
        if (!end_)
            co_return false;
        const auto end = end_; // the stream does not end while an item is on its way
        std::optional<PulledData> written;
        try {
            written.emplace(detail::written_item(item));
        } catch (const std::exception& error) {
            end->outlet->end(protocol::FailureInfo::request(logging::failure_text(error)));
            co_return false;
        }
        auto sending = end->outlet->send(std::move(*written));
        co_return co_await std::move(sending);
    }

    // Writes items as `send` sends them, on whatever thread calls it.
    ItemWriter<T> writer() const { return ItemWriter<T>(end_ ? end_->outlet->link() : std::nullopt); }

    // Sends or queues items this stream's writer wrote, in order, as `send` sends each, but with one
    // hand-off to the connection for every run of them the credit lets out at once.
    boost::asio::awaitable<bool> send_all_written(std::vector<PulledData> items) const
    {
        if (!end_)
            co_return false;
        const auto end = end_;
        auto sending = end->outlet->send_all(std::move(items));
        co_return co_await std::move(sending);
    }

    // Waits until an item could be sent without waiting, then tells how many could: the credit the
    // peer has granted and not yet used, plus the one item that may wait for credit. 0 once the
    // stream is closed. A producer that reads ahead keeps within it.
    boost::asio::awaitable<std::uint64_t> room() const
    {
        if (!end_)
            co_return 0;
        const auto outlet = end_->outlet;
        co_return co_await outlet->room();
    }

    // Ends the stream with the error's failure text (with its causes, every byte kept) as its
    // "requestError", then releases this end. On a closed stream the failure is dropped without a
    // report.
    boost::asio::awaitable<void> fail(const std::exception_ptr& error)
    {
        auto end = std::move(end_);
        end_.reset();
        if (end)
            end->outlet->end(protocol::FailureInfo::request(logging::failure_text(error)));
        co_return;
    }

    // Releases this end; the stream ends normally once every copy is released.
    void close() { end_.reset(); }

    // Completes when the stream can no longer be written.
    boost::asio::awaitable<void> closed() const
    {
        if (!end_)
            co_return;
        const auto outlet = end_->outlet;
        co_await outlet->gone();
    }

private:
    std::shared_ptr<detail::OutletEnd> end_;
};

template <class T>
struct JsonCodec<Sender<T>> {
    static Sender<T> read(const json::value& value)
    {
        const util::UID id = read_json<util::UID>(value);
        auto outlet = std::make_shared<StreamOutlet>();
        if (!SerializationContext::register_stream(ToRemoteStream{id, std::make_unique<OutletSource>(outlet)}))
            throw JsonReadError("Sender can only be deserialized in presense of call context");
        return Sender<T>(std::move(outlet));
    }
};

} // namespace vendrel::rpc
