#pragma once

#include "vendrel/limit_server/streams.hpp"
#include "vendrel/limit_server/wakeup.hpp"
#include "vendrel/wire/incoming_message.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace bench::vendrel::limit {

// One call as the services see it: who asked, for what, with which arguments.
struct Call {
    std::string request;
    std::string route;
    boost::json::object args;
};

// One WebSocket connection, served by the one thread that runs its io_context: every message is
// handled to its end where it arrives, files are read and written and children started right
// there, and stream items go out as the peer's credit and the socket allow. Every coroutine of the
// connection holds it (spawn()), so it lives until the last of them ends.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(boost::asio::ip::tcp::socket socket, std::string instance);

    // Accepts the WebSocket handshake and serves messages until the peer goes.
    boost::asio::awaitable<void> serve();
    // Ends the coroutines that wait for credit or room once serve() has ended.
    void abandon();

    boost::asio::any_io_executor executor() { return ws_.get_executor(); }
    // The server's route, the origin of everything it sends.
    const std::string& instance() const { return instance_; }
    // Runs `task` on this connection's thread, keeping the connection alive meanwhile.
    void spawn(boost::asio::awaitable<void> task);

    void reply(const Call& call, std::string_view result);
    void fail(const Call& call, std::string_view text);
    // Queues a message to `route` at once.
    void send(std::string_view route, std::string_view payload);
    void send_frame(std::string frame);
    // Waits until the outgoing queue is short: producers of items wait here, so that none runs
    // ahead of the socket.
    boost::asio::awaitable<void> room();

    std::shared_ptr<OutStream> open_out_stream(std::string_view id, std::string_view route);
    void forget_out_stream(const std::string& id);
    // Registers a stream the peer sends and grants its first items.
    void open_in_stream(std::string_view id, InStream stream);
    // Stops reading a stream the peer sends and tells the peer so.
    void close_in_stream(const std::string& id);

private:
    boost::asio::awaitable<void> write_queued();
    void dispatch(const wire::IncomingMessage& message);
    void call(const wire::IncomingMessage& message);
    void item_arrived(const std::string& id, std::string_view item);
    void peer_closed(const std::string& id, std::string_view error);

    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    std::string instance_;
    boost::beast::flat_buffer buffer_;
    wire::IncomingMessage incoming_;
    std::deque<std::string> queue_;
    bool writing_ = false;
    Wakeup room_;
    std::unordered_map<std::string, std::shared_ptr<OutStream>> out_streams_;
    std::unordered_map<std::string, std::shared_ptr<InStream>> in_streams_;
};

// Serves the accepted TCP connection `socket` in the calling thread until the peer goes;
// `instance` is the server's route.
void serve_connection(int socket, std::string instance);

} // namespace bench::vendrel::limit
