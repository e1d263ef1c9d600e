#pragma once

#include "rpc/socket.hpp"
#include "server/peer_admission.hpp"
#include "util/lifetime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>

namespace vendrel::server {

// A connection's message loop: takes incoming transport messages and queues outgoing ones, and
// ends when `incoming` closes. Dropped where it stands when the server shuts down, so every
// wait inside must honour cancellation.
using MessageLoop = std::function<boost::asio::awaitable<void>(std::shared_ptr<rpc::OutgoingQueue> outgoing,
                                                                std::shared_ptr<rpc::IncomingQueue> incoming)>;

// Closes `socket` unless `admission` admits its peer; otherwise performs the WebSocket handshake
// (refusing foreign Origins), starts the socket tasks and runs `message_loop` until the socket
// ends or `server_lifetime` does. Returns once the close frame has gone out.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket, std::string name,
                                              PeerAdmission admission, MessageLoop message_loop,
                                              util::SharedLifetime server_lifetime);

} // namespace vendrel::server
