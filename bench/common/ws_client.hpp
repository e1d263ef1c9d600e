#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;

using Frame = std::shared_ptr<const std::string>;

// One client WebSocket connection on the loopback address, driven by the one thread that runs its
// io_context. Frames handed to send() go out in order through a single writer, so callers never wait
// for a write; a frame may be shared by many sends (chunks of a stream repeat one frame).
class WsClient {
public:
    explicit WsClient(asio::io_context& io);

    asio::awaitable<void> connect(std::uint16_t port);
    void send(Frame frame);
    void send(std::string frame);
    // The next text frame; the view stays valid until the next call.
    asio::awaitable<std::string_view> receive();
    // Frames queued and not yet written.
    std::size_t backlog() const { return queue_.size(); }

private:
    asio::awaitable<void> write_queued();

    beast::websocket::stream<beast::tcp_stream> ws_;
    std::deque<Frame> queue_;
    bool writing_ = false;
    beast::flat_buffer buffer_;
};

} // namespace bench
