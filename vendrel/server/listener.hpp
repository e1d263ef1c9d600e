#pragma once

#include "server/connection.hpp"
#include "util/lifetime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace vendrel::server {

// An endpoint as the logs show it: "127.0.0.1:7450".
std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

// Accepts connections and serves each as a task of its own (which first checks its peer against
// `admission`) until `server_lifetime` ends; then waits for the open connections to send their
// close frames. A failed accept is logged and retried after a short pause.
//
// Connections are dealt to `workers` in turn: a connection's socket and every task it starts run
// on the worker it was dealt to.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener,
                                         std::vector<boost::asio::any_io_executor> workers,
                                         util::SharedLifetime server_lifetime, PeerAdmission admission,
                                         MessageLoop message_loop);

} // namespace vendrel::server
