#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vendrel::rpc {

// A TCP socket under the WebSocket stream that lets a burst of frames leave in one system call.
//
// While the writer holds (more messages wait behind the one being written), each write is
// collected and completes at once, posted, up to `held_bound` bytes. The first write made without
// the hold sends everything collected with its own bytes in one write. Every byte the WebSocket
// stream writes comes through here, its own control frames too, so their order stays the
// stream's; a write is held only while the writer holds, and the writer releases the hold for the
// last message of a burst, so nothing stays collected while it waits.
class BatchedSocket {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using next_layer_type = socket_type;
    using error_code = boost::system::error_code;

    // Past this many collected bytes a write sends them even while the writer holds.
    static constexpr std::size_t held_bound = 256 * 1024;
    // A part of the adopted message this long is collected by reference; shorter ones are copied,
    // so that a burst of small messages leaves as few pieces.
    static constexpr std::size_t referred_from = 2048;

    explicit BatchedSocket(socket_type socket) : socket_(std::move(socket)) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }
    const socket_type& next_layer() const noexcept { return socket_; }

    // Whether the next writes may be collected: true while more messages wait to be written.
    void hold(bool more_follow) noexcept { holding_ = more_follow; }

    // Takes the message about to be written. It is kept until its bytes are sent, so that they are
    // collected by reference, not copied.
    std::string_view adopt(std::string message)
    {
        message_ = messages_.emplace_back(std::move(message));
        return message_;
    }

    // The adopted message's write has completed.
    void written() noexcept
    {
        message_ = {};
        if (pieces_.empty())
            messages_.clear();
    }

    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token)
    {
        return socket_.async_read_some(buffers, std::forward<ReadToken>(token));
    }

    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token)
    {
        return boost::asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& data) { write_some(data, std::move(handler)); }, token,
            buffers);
    }

private:
    friend void teardown(boost::beast::role_type, BatchedSocket&, boost::system::error_code&);
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type, BatchedSocket&, TeardownHandler&&);

    // A part of the collected bytes: where it lies in the message, or in `copies_`.
    struct Piece {
        const char* referred;
        std::size_t offset;
        std::size_t size;
    };

    template <class ConstBuffers, class Handler>
    void write_some(const ConstBuffers& buffers, Handler handler)
    {
        namespace asio = boost::asio;
        const std::size_t size = asio::buffer_size(buffers);
        if (!holding_ && pieces_.empty()) {
            socket_.async_write_some(buffers, std::move(handler));
            return;
        }
        collect(buffers);
        const auto executor = asio::get_associated_executor(handler, socket_.get_executor());
        if (holding_ && collected_size_ < held_bound) {
            asio::post(executor, boost::beast::bind_front_handler(std::move(handler), error_code{}, size));
            return;
        }
        send_collected(executor, [size, handler = std::move(handler)](error_code error) mutable {
            std::move(handler)(error, error ? 0 : size);
        });
    }

    // Writes what was collected in one gathered write, then calls `handler` through `executor`.
    template <class Executor, class Handler>
    void send_collected(const Executor& executor, Handler handler)
    {
        auto sent = [this, handler = std::move(handler)](error_code error, std::size_t) mutable {
            forget_collected();
            std::move(handler)(error);
        };
        boost::asio::async_write(socket_, gathered(), boost::asio::bind_executor(executor, std::move(sent)));
    }

    // The collected pieces as buffers, in order.
    const std::vector<boost::asio::const_buffer>& gathered()
    {
        gathered_.clear();
        for (const Piece& piece : pieces_) {
            const char* data = piece.referred ? piece.referred : copies_.data() + piece.offset;
            gathered_.emplace_back(data, piece.size);
        }
        return gathered_;
    }

    void forget_collected()
    {
        pieces_.clear();
        copies_.clear();
        collected_size_ = 0;
    }

    template <class ConstBuffers>
    void collect(const ConstBuffers& buffers)
    {
        namespace asio = boost::asio;
        for (auto part = asio::buffer_sequence_begin(buffers); part != asio::buffer_sequence_end(buffers); ++part) {
            const asio::const_buffer bytes(*part);
            collect(static_cast<const char*>(bytes.data()), bytes.size());
        }
    }

    void collect(const char* data, std::size_t size)
    {
        if (size == 0)
            return;
        collected_size_ += size;
        const bool in_message = size >= referred_from && std::less_equal<>()(message_.data(), data) &&
                                std::less_equal<>()(data + size, message_.data() + message_.size());
        if (in_message) {
            pieces_.push_back(Piece{data, 0, size});
            return;
        }
        // Bytes of the stream's own (frame headers, control frames) are copied; adjacent copies join.
        if (!pieces_.empty() && !pieces_.back().referred)
            pieces_.back().size += size;
        else
            pieces_.push_back(Piece{nullptr, copies_.size(), size});
        copies_.append(data, size);
    }

    socket_type socket_;
    std::deque<std::string> messages_; // adopted, and maybe referred to by pieces
    std::string_view message_;         // the one being written
    std::vector<Piece> pieces_;
    std::string copies_;
    std::vector<boost::asio::const_buffer> gathered_;
    std::size_t collected_size_ = 0;
    bool holding_ = false;
};

// The end of the closing handshake: what is still collected (a close frame answered while the
// writer held) goes out first, then the TCP socket's own teardown.
inline void teardown(boost::beast::role_type role, BatchedSocket& socket, boost::system::error_code& error)
{
    boost::system::error_code ignored;
    boost::asio::write(socket.socket_, socket.gathered(), ignored);
    socket.forget_collected();
    boost::beast::websocket::teardown(role, socket.socket_, error);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, BatchedSocket& socket, TeardownHandler&& handler)
{
    namespace websocket = boost::beast::websocket;
    if (socket.pieces_.empty()) {
        websocket::async_teardown(role, socket.socket_, std::forward<TeardownHandler>(handler));
        return;
    }
    const auto executor = boost::asio::get_associated_executor(handler, socket.get_executor());
    socket.send_collected(executor, [role, &socket, handler = std::forward<TeardownHandler>(handler)](
                                        boost::system::error_code) mutable {
        websocket::async_teardown(role, socket.socket_, std::move(handler));
    });
}

} // namespace vendrel::rpc
