#pragma once

#include "rpc/batched_socket.hpp"
#include "rpc/socket_termination.hpp"
#include "rpc/stream_link.hpp"
#include "util/task.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace vendrel::rpc {

using WebSocket = boost::beast::websocket::stream<BatchedSocket>;

// Capacity of each of a connection's two transport queues.
inline constexpr std::size_t transport_queue_capacity = 1024;

// Writes every message of `outgoing` as one text frame; the frames of messages that wait together
// leave together. When the queue closes it sends a close frame and returns no outcome; a failed
// write closes the queue and returns SocketFailed.
boost::asio::awaitable<std::optional<SocketTermination>> socket_sender_loop(std::shared_ptr<OutgoingQueue> outgoing,
                                                                            std::string name,
                                                                            std::shared_ptr<WebSocket> socket);

// Reads frames and queues each text frame that parses as a transport message on `incoming`;
// closes `incoming` when it ends. Returns SocketClosed when the peer closed the connection,
// SocketFailed on a read error, and no outcome when the message loop has gone.
boost::asio::awaitable<std::optional<SocketTermination>> socket_receiver_loop(std::shared_ptr<WebSocket> socket,
                                                                              std::string name,
                                                                              std::shared_ptr<IncomingQueue> incoming);

// Logs (trace) which of the two socket tasks ended first and why.
boost::asio::awaitable<void> socket_status_watch(util::TaskHandle<std::optional<SocketTermination>> sender,
                                                 util::TaskHandle<std::optional<SocketTermination>> receiver,
                                                 std::string name);

} // namespace vendrel::rpc
