/*
 * Implements a client WebSocket on loopback. Beast performs the connect, the handshake and the
 * writes, but reading bypasses it. send queues frames and starts one writer coroutine when none is
 * running; the writer drains the queue in order and then clears writing_. Reads fill input_
 * straight from the socket. next_frame parses the headers found between unread_ and filled_, and
 * receive joins fragments and skips control frames.
 */
#include "common/ws_client.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Bounds the payload length next_frame accepts, so input_ never grows past a header plus 1 GiB.
constexpr std::uint64_t largest_message = std::uint64_t{1} << 30;
constexpr std::size_t input_size = std::size_t{1} << 20;
// A client masks what it sends into a buffer of this size and writes each buffer-full with a system
// call of its own: Beast's default (4 KiB) made a 64 KiB chunk frame cost 17 writes.
constexpr std::size_t masking_buffer_size = std::size_t{256} << 10;

enum Opcode : unsigned char { continuation = 0, text = 1, binary = 2, close = 8 };

} // namespace

WsClient::WsClient(asio::io_context& io) : ws_(io), input_(input_size) {}

void WsClient::reset()
{
    auto& socket = ws_.next_layer().socket();
    // A zero linger timeout makes close() drop unsent data and send a reset.
    socket.set_option(asio::socket_base::linger(true, 0));
    socket.close();
}

asio::awaitable<void> WsClient::connect(std::uint16_t port)
{
    const asio::ip::tcp::endpoint daemon(asio::ip::address_v4::loopback(), port);
    co_await ws_.next_layer().async_connect(daemon, asio::use_awaitable);
    ws_.next_layer().socket().set_option(asio::ip::tcp::no_delay(true));
    ws_.read_message_max(largest_message);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(masking_buffer_size);
    ws_.text(true);
    // The servers say nothing after the handshake until they are called, so Beast's reading of the
    // handshake leaves no frame behind in its own buffer.
    co_await ws_.async_handshake("127.0.0.1:" + std::to_string(port), "/", asio::use_awaitable);
}

void WsClient::send(std::string frame)
{
    send(std::make_shared<const std::string>(std::move(frame)));
}

void WsClient::send(Frame frame)
{
    queue_.push_back(std::move(frame));
    if (writing_)
        return;
    writing_ = true;
    // Only one write may be in flight on a Beast stream, hence writing_. A write failure is
    // rethrown on the thread running the io_context.
    asio::co_spawn(ws_.get_executor(), write_queued(), [](const std::exception_ptr& failure) {
        if (failure)
            std::rethrow_exception(failure);
    });
}

asio::awaitable<void> WsClient::write_queued()
{
    while (!queue_.empty()) {
        // The handle is copied and popped only after the write, so the frame counts in backlog()
        // and stays alive until it is out.
        const Frame frame = queue_.front();
        co_await ws_.async_write(asio::buffer(*frame), asio::use_awaitable);
        queue_.pop_front();
    }
    writing_ = false;
}

asio::awaitable<void> WsClient::read_more(std::size_t wanted)
{
    // Compacts only when the wanted bytes would not fit after unread_. Moving or resizing
    // invalidates views into input_, which is why a received view lasts only until the next call.
    if (unread_ + wanted > input_.size()) {
        std::memmove(input_.data(), input_.data() + unread_, filled_ - unread_);
        filled_ -= unread_;
        unread_ = 0;
        if (wanted > input_.size())
            input_.resize(wanted);
    }
    filled_ += co_await ws_.next_layer().socket().async_read_some(
        asio::buffer(input_.data() + filled_, input_.size() - filled_), asio::use_awaitable);
}

asio::awaitable<WsClient::Incoming> WsClient::next_frame()
{
    for (;;) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(input_.data() + unread_);
        const std::size_t available = filled_ - unread_;
        std::size_t header = 2;
        // With fewer than two bytes, the header is taken as 2 bytes and more is read. A length of
        // 126 means a 16-bit length follows, and 127 a 64-bit one: second byte 0x7e then 0x01 0x00
        // gives a 4-byte header and a 256-byte payload.
        std::uint64_t length = available >= 2 ? bytes[1] & 0x7f : 0;
        if (length == 126)
            header += 2;
        else if (length == 127)
            header += 8;
        if (available >= header) {
            if (bytes[1] & 0x80)
                throw std::runtime_error("the server sent a masked frame");
            if (header > 2) {
                length = 0;
                for (std::size_t i = 2; i < header; ++i)
                    length = length << 8 | bytes[i];
            }
            // This is checked before reading, so a huge length can never make read_more grow
            // input_.
            if (length > largest_message)
                throw std::runtime_error("frame too large");
            if (available >= header + length) {
                // The opcode is the low nibble of the first byte and FIN its top bit; the payload
                // is a view into input_.
                const Incoming frame{static_cast<unsigned char>(bytes[0] & 0x0f), (bytes[0] & 0x80) != 0,
                                     {input_.data() + unread_ + header, static_cast<std::size_t>(length)}};
                unread_ += header + length;
                co_return frame;
            }
        }
        // Asks for the whole frame once the header is known, or the header alone otherwise; the
        // loop then parses again from unread_.
        co_await read_more(header + static_cast<std::size_t>(length));
    }
}

asio::awaitable<std::string_view> WsClient::receive()
{
    fragments_.clear();
    for (;;) {
        const auto frame = co_await next_frame();
        if (frame.opcode == close)
            throw std::runtime_error("the server closed the connection");
        if (frame.opcode != continuation && frame.opcode != text && frame.opcode != binary)
            continue; // a ping or a pong: the servers measured here send none, and none needs an answer
        // An unfragmented message is returned as a view into input_ without copying. Fragments are
        // copied into fragments_ because the next read may move input_.
        if (frame.final && fragments_.empty())
            co_return frame.payload;
        fragments_ += frame.payload;
        if (frame.final)
            co_return fragments_;
    }
}

} // namespace bench
