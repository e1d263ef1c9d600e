/*
 * Serves one accepted TCP connection as a WebSocket RPC peer. After peer admission, it reads the
 * HTTP upgrade request itself so the Origin headers can be checked against the policy before the
 * handshake. A refused origin is answered with a 403 and a shutdown. Once accepted, it makes the
 * outgoing and incoming queues, spawns the sender, the receiver and a status watch on the socket's
 * executor, and runs the message loop until it ends or the server lifetime terminates. It then
 * closes both queues and waits for the sender, so the close frame goes out before it returns.
 */
#include "server/connection.hpp"

#include "logging/logging.hpp"
#include "server/origin_policy.hpp"
#include "util/task.hpp"
#include "server/server_log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/range/iterator_range.hpp>

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace vendrel::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

// Completion errors arrive as a tuple element instead of an exception, so each failure is logged
// and handled in place.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Peers send whole files in one message; the default limit of 16 MiB is too small for them.
constexpr std::size_t max_message_size = 64 * 1024 * 1024;

asio::awaitable<void> refuse_origin(rpc::WebSocket& socket, const http::request<http::empty_body>& request)
{
    http::response<http::string_body> response(http::status::forbidden, request.version());
    response.set(http::field::connection, "close");
    response.body() = "Forbidden: cross-origin WebSocket connections are refused\n";
    response.prepare_payload();
    // The write's result is not checked, since the connection is shut down either way.
    co_await http::async_write(socket.next_layer(), response, use_tuple);
    boost::system::error_code ignored;
    // Shuts down both directions so the peer sees the end right after the 403; a shutdown error is
    // ignored.
    beast::get_lowest_layer(socket).shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
}

// A request may carry no Origin header or several; every value is collected for the policy.
std::vector<std::string_view> origins_of(const http::request<http::empty_body>& request)
{
    std::vector<std::string_view> origins;
    for (const auto& field : boost::make_iterator_range(request.equal_range(http::field::origin)))
        origins.push_back(field.value());
    return origins;
}

// Joins the texts as quoted items, for example {a, b} gives "a", "b"; an empty list gives an empty
// string.
std::string quoted_list(const std::vector<std::string_view>& texts)
{
    std::string list;
    for (const auto& text : texts)
        list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", text);
    return list;
}

// The server side of the opening handshake. False (after an error record) when it failed.
asio::awaitable<bool> accept_websocket(rpc::WebSocket& socket, const OriginPolicy& origin_policy)
{
    beast::flat_buffer buffer;
    http::request<http::empty_body> request;
    // Reading the request here, instead of letting async_accept read it, lets the Origin be
    // checked before any handshake response is sent.
    const auto [read_error, read] = co_await http::async_read(socket.next_layer(), buffer, request, use_tuple);
    if (read_error) {
        log()->error("ws error: {}", read_error.message());
        co_return false;
    }
    const auto origins = origins_of(request);
    boost::system::error_code endpoint_error;
    const auto local = beast::get_lowest_layer(socket).local_endpoint(endpoint_error);
    if (const auto reason = origin_policy.refusal(origins, local)) {
        log()->error("ws error: refused the handshake from the Origin {}: {}", quoted_list(origins), *reason);
        co_await refuse_origin(socket, request);
        co_return false;
    }
    // Completes the handshake by answering the request already read.
    const auto [accept_error] = co_await socket.async_accept(request, use_tuple);
    if (accept_error) {
        log()->error("ws error: {}", accept_error.message());
        co_return false;
    }
    co_return true;
}

} // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket tcp, std::string name, PeerAdmission admission,
                                       MessageLoop message_loop, util::SharedLifetime server_lifetime)
{
    using namespace asio::experimental::awaitable_operators;
    // A peer that is not admitted returns at once; the TCP socket is destroyed with this frame.
    if (!admission.admits(tcp))
        co_return;
    auto socket = std::make_shared<rpc::WebSocket>(std::move(tcp));
    // Lets a single message reach max_message_size; auto_fragment off writes each message as one
    // frame.
    socket->read_message_max(max_message_size);
    socket->auto_fragment(false);
    const bool accepted = co_await accept_websocket(*socket, admission.origins());
    if (!accepted)
        co_return;

    // Both queues are shared, since the sender and receiver tasks and the message loop each hold
    // them.
    auto outgoing = std::make_shared<rpc::OutgoingQueue>(rpc::transport_queue_capacity);
    auto incoming = std::make_shared<rpc::IncomingQueue>(rpc::transport_queue_capacity);
    const auto executor = socket->get_executor();
    // The sender and receiver share the socket through the shared_ptr, so it lives until the last
    // of them lets go.
    const auto sender = util::spawn(executor, rpc::socket_sender_loop(outgoing, name, socket));
    const auto receiver = util::spawn(executor, rpc::socket_receiver_loop(socket, name, incoming));
    // The status watch is given both tasks; its own handle is not kept.
    util::spawn(executor, rpc::socket_status_watch(sender, receiver, name));

    try {
        auto serving = message_loop(outgoing, incoming);
        // The || operator finishes with whichever side completes first and cancels the other, so
        // server termination drops the message loop wherever it is waiting.
        co_await (std::move(serving) || server_lifetime.terminated());
    } catch (const std::exception&) {
        // The message loop's own failure ends the connection like the end of its input does.
    }
    // The message loop has let go of both queues: the receiver stops at its next message, and
    // the sender writes what is left and then the close frame.
    incoming->close();
    outgoing->close();
    // Only the sender is joined; returning after it means the remaining messages and the close
    // frame have been written.
    co_await sender.join();
}

} // namespace vendrel::server
