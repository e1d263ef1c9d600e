#pragma once

#include "server/connection.hpp"
#include "util/lifetime.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vendrel::server {

// Accepts connections and serves each as a task of its own (which first checks its peer against
// `admission`) until `server_lifetime` ends; then waits for the open connections to send their
// close frames. A failed accept is logged and retried after a short pause.
boost::asio::awaitable<void> accept_loop(boost::asio::ip::tcp::acceptor listener, util::SharedLifetime server_lifetime,
                                         PeerAdmission admission, MessageLoop message_loop);

} // namespace vendrel::server
