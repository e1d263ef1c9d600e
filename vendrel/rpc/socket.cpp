#include "rpc/socket.hpp"

#include "logging/failure_text.hpp"
#include "logging/logging.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <iterator>
#include <string>
#include <vector>

namespace vendrel::rpc {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

const logging::Logger& socket_log()
{
    static const auto logger = logging::logger("rpc::socket");
    return logger;
}

// "Binary([1, 2, 3])": the frame's kind and its payload as byte values.
std::string frame_debug(std::string_view kind, std::string_view payload)
{
    std::vector<unsigned> bytes(payload.begin(), payload.end());
    for (auto& byte : bytes)
        byte &= 0xFF;
    return fmt::format("{}([{}])", kind, fmt::join(bytes, ", "));
}

bool is_end_of_stream(const boost::system::error_code& error)
{
    return error == asio::error::eof || error == beast::http::error::end_of_stream;
}

SocketTermination socket_failed(const boost::system::error_code& error)
{
    return SocketTermination{SocketTermination::Kind::SocketFailed, error};
}

SocketTermination socket_closed()
{
    return SocketTermination{SocketTermination::Kind::SocketClosed, {}};
}

// The most messages one gathered write takes (two buffers each within the kernel's 1024 per
// sendmsg), and the size past which it takes no more: enough to fill the socket, few enough that
// the first of them does not wait long for the last to be queued.
constexpr std::size_t burst_messages = 512;
constexpr std::size_t burst_bytes = 512 * 1024;

std::size_t total_size(const std::vector<std::string>& texts)
{
    std::size_t size = 0;
    for (const auto& text : texts)
        size += text.size();
    return size;
}

// The messages that wait, and those that join them while the tasks already ready on the
// connection's thread run (the replies to calls that arrived together, the items a producer is
// writing), up to a burst's size; empty once the queue is closed and drained.
asio::awaitable<std::vector<std::string>> next_burst(OutgoingQueue& outgoing,
                                                     const WebSocket::executor_type& executor)
{
    auto burst = co_await outgoing.receive_some(burst_messages);
    std::size_t size = total_size(burst);
    while (!burst.empty() && burst.size() < burst_messages && size < burst_bytes) {
        if (!outgoing.has_items()) {
            co_await asio::post(executor, asio::use_awaitable);
            if (!outgoing.has_items())
                break;
        }
        auto more = co_await outgoing.receive_some(burst_messages - burst.size());
        size += total_size(more);
        burst.insert(burst.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    co_return burst;
}

} // namespace

asio::awaitable<std::optional<SocketTermination>> socket_sender_loop(std::shared_ptr<OutgoingQueue> outgoing,
                                                                     std::string name,
                                                                     std::shared_ptr<WebSocket> socket)
{
    BatchedSocket& batch = socket->next_layer();
    for (;;) {
        auto burst = co_await next_burst(*outgoing, socket->get_executor());
        if (burst.empty())
            break;
        // Once the stream has answered the peer's close frame, no message frame may follow it.
        if (!socket->is_open()) {
            outgoing->close();
            co_return socket_closed();
        }
        for (const auto& text : burst)
            socket_log()->trace("[{}] Sending {}", name, text);
        const auto [error, written] = co_await batch.async_write_messages(std::move(burst), use_tuple);
        if (error) {
            outgoing->close();
            co_return socket_failed(error);
        }
    }
    socket_log()->trace("[{}] Outgoing rpc stream is closed, closing websocket", name);
    co_await socket->async_close(websocket::close_reason{}, use_tuple);
    co_return std::nullopt;
}

asio::awaitable<std::optional<SocketTermination>> socket_receiver_loop(std::shared_ptr<WebSocket> socket,
                                                                       std::string name,
                                                                       std::shared_ptr<IncomingQueue> incoming)
{
    // Whatever way this loop ends, the message loop must see the end of its input.
    const std::shared_ptr<void> close_incoming(nullptr, [incoming](void*) { incoming->close(); });
    socket->control_callback([name](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping)
            socket_log()->trace("[{}] Received Ping", name);
        else if (kind == websocket::frame_type::pong)
            socket_log()->warn("[{}] Ignoring received {}", name, frame_debug("Pong", payload));
    });
    beast::flat_buffer buffer;
    for (;;) {
        buffer.clear();
        const auto [error, read] = co_await socket->async_read(buffer, use_tuple);
        if (error == websocket::error::closed) {
            socket_log()->debug("[{}] Received CloseFrame", name);
            co_return socket_closed();
        }
        if (is_end_of_stream(error)) {
            socket_log()->trace("[{}] Socket is closed by other side, receiver job shut down", name);
            co_return socket_closed();
        }
        if (error) {
            socket_log()->error("[{}] Websocket error {}", name, error.message());
            co_return socket_failed(error);
        }
        // A flat buffer holds the frame in one piece: it is read where it lies.
        const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (socket->got_binary()) {
            socket_log()->warn("[{}] Ignoring received {}", name, frame_debug("Binary", text));
            continue;
        }
        socket_log()->trace("[{}] Received {}", name, text);
        std::optional<protocol::TransportMessage> message;
        try {
            message = protocol::read_transport_message(text);
        } catch (const std::exception& error) {
            socket_log()->error("Deserialization error:\n response: {},\n error: {}", text, logging::failure_text(error));
            continue;
        }
        const bool queued = co_await incoming->send(std::move(*message));
        if (!queued) {
            socket_log()->trace("Receiver has abandoned this socket, breaking the receiver loop");
            co_return std::nullopt;
        }
    }
}

asio::awaitable<void> socket_status_watch(util::TaskHandle<std::optional<SocketTermination>> sender,
                                          util::TaskHandle<std::optional<SocketTermination>> receiver,
                                          std::string name)
{
    using namespace asio::experimental::awaitable_operators;
    const auto first = co_await (sender.join() || receiver.join());
    const auto& outcome = first.index() == 0 ? std::get<0>(first) : std::get<1>(first);
    const auto termination = outcome && *outcome ? **outcome : SocketTermination{};
    socket_log()->trace("[{}] Socket status changed to {}", name, termination.debug());
}

} // namespace vendrel::rpc
