#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

namespace asio = boost::asio;
namespace beast = boost::beast;

using Frame = std::shared_ptr<const std::string>;

// One client WebSocket connection on the loopback address, driven by the one thread that runs its
// io_context. Frames handed to send() go out in order through a single writer, so callers never wait
// for a write; a frame may be shared by many sends (chunks of a stream repeat one frame).
//
// Frames from the server are read straight from the socket, many at a time into one large buffer,
// and taken apart here: a stream of small frames then costs a system call and a wake-up per buffer
// rather than two per frame, which would make the client, not the server, what a figure measures.
// The handshake and the frames sent go through Beast.
class WsClient {
public:
    explicit WsClient(asio::io_context& io);

    asio::awaitable<void> connect(std::uint16_t port);
    void send(Frame frame);
    void send(std::string frame);
    // The next message from the server; the view stays valid until the next call. Throws when the
    // server closes the connection.
    asio::awaitable<std::string_view> receive();
    // Drops the connection at once: the server sees a reset, not a close.
    void reset();
    // Frames queued and not yet written.
    std::size_t backlog() const { return queue_.size(); }

private:
    struct Incoming {
        unsigned char opcode;
        bool final;
        std::string_view payload;
    };

    asio::awaitable<void> write_queued();
    // The next whole frame from the server, read into the input buffer if need be.
    asio::awaitable<Incoming> next_frame();
    // Reads more of what the server sent, making room for at least `wanted` unread bytes.
    asio::awaitable<void> read_more(std::size_t wanted);

    beast::websocket::stream<beast::tcp_stream> ws_;
    std::deque<Frame> queue_;
    bool writing_ = false;
    std::vector<char> input_;
    std::size_t unread_ = 0;
    std::size_t filled_ = 0;
    std::string fragments_;
};

} // namespace bench
