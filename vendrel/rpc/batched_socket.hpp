#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vendrel::rpc {

// A TCP socket under the WebSocket stream through which every byte leaves in order, one gathered
// write at a time.
//
// Two kinds of writes share one queue: the WebSocket stream's own (handshake answer, pongs, close
// frame), and bursts of text messages, which this socket frames itself so that a burst leaves in as
// few system calls as the socket allows, the messages' bytes never copied. Each write is whole
// before the next one starts, so frames never interleave.
class BatchedSocket {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using next_layer_type = socket_type;
    using error_code = boost::system::error_code;

    explicit BatchedSocket(socket_type socket) : socket_(std::move(socket)) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }
    const socket_type& next_layer() const noexcept { return socket_; }

    // Reads through a buffer of this socket's own, many frames at a time: the WebSocket stream
    // reads each frame's header and its payload apart, which would otherwise cost two system calls
    // per frame (and on loopback two wake-ups of the peer). Bytes already read are handed out
    // first. The buffer is held only while it has bytes: a connection waiting for input holds none.
    template <class MutableBuffers, class ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token)
    {
        return boost::asio::async_initiate<ReadToken, void(error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) { read_some(into, std::move(handler)); }, token,
            buffers);
    }

    // The stream's own writes: queued behind the writes before them, and complete once all their
    // bytes are sent. The stream keeps the buffers until then.
    template <class ConstBuffers, class WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token)
    {
        return boost::asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& data) {
                Write write;
                for (auto part = boost::asio::buffer_sequence_begin(data);
                     part != boost::asio::buffer_sequence_end(data); ++part)
                    write.add(boost::asio::const_buffer(*part));
                write.done = completion(std::move(handler));
                queue(std::move(write));
            },
            token, buffers);
    }

    // Writes each message as one final, unmasked text frame, all in one gathered write queued
    // behind the writes before it.
    template <class WriteToken>
    auto async_write_messages(std::vector<std::string> messages, WriteToken&& token)
    {
        return boost::asio::async_initiate<WriteToken, void(error_code, std::size_t)>(
            [this](auto handler, std::vector<std::string> texts) {
                queue(framed(std::move(texts), std::move(handler)));
            },
            token, std::move(messages));
    }

private:
    template <class MutableBuffers, class Handler>
    void read_some(const MutableBuffers& into, Handler handler)
    {
        error_code error;
        if (inbound_.held() == 0 && boost::asio::buffer_size(into) > 0 && !inbound_.fill(socket_.native_handle(), error)) {
            // Nothing to read yet: wait for it without holding the buffer.
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            auto readable = [this, into, handler = std::move(handler)](error_code waited) mutable {
                if (waited)
                    std::move(handler)(waited, 0);
                else
                    read_some(into, std::move(handler));
            };
            socket_.async_wait(socket_type::wait_read, boost::asio::bind_cancellation_slot(slot, std::move(readable)));
            return;
        }
        const std::size_t taken = inbound_.take(into);
        boost::asio::post(socket_.get_executor(), [handler = std::move(handler), error, taken]() mutable {
            std::move(handler)(error, taken);
        });
    }

    friend void teardown(boost::beast::role_type, BatchedSocket&, boost::system::error_code&);
    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type, BatchedSocket&, TeardownHandler&&);

    // The longest frame header: two bytes and a 64-bit length.
    static constexpr std::size_t max_header_size = 10;
    // The most buffers one sendmsg takes (the kernel's UIO_MAXIOV).
    static constexpr std::size_t max_gathered = 1024;

    // What a queued write completes: the handler of whoever started it.
    struct Completion {
        virtual ~Completion() = default;
        virtual void complete(error_code error, std::size_t size) = 0;
    };

    template <class Handler>
    struct CompletionOf final : Completion {
        explicit CompletionOf(Handler h) : handler(std::move(h)) {}
        void complete(error_code error, std::size_t size) override { std::move(handler)(error, size); }
        Handler handler;
    };

    template <class Handler>
    static std::unique_ptr<Completion> completion(Handler handler)
    {
        return std::make_unique<CompletionOf<Handler>>(std::move(handler));
    }

    // One queued write: its buffers in order, what they refer to when it owns it, and how far the
    // socket has taken them.
    struct Write {
        std::vector<boost::asio::const_buffer> buffers;
        std::vector<std::string> messages;
        std::vector<char> headers; // reserved whole before use: moving the write keeps it in place
        std::size_t size = 0;
        std::size_t next = 0;   // the first buffer not sent whole
        std::size_t offset = 0; // bytes of it already sent
        std::unique_ptr<Completion> done;

        void add(boost::asio::const_buffer bytes)
        {
            if (bytes.size() == 0)
                return;
            buffers.push_back(bytes);
            size += bytes.size();
        }

        // Moves past `sent` bytes.
        void advance(std::size_t sent)
        {
            while (sent > 0) {
                const std::size_t left = buffers[next].size() - offset;
                const std::size_t taken = std::min(left, sent);
                sent -= taken;
                offset += taken;
                if (offset == buffers[next].size()) {
                    ++next;
                    offset = 0;
                }
            }
        }

        bool finished() const { return next == buffers.size(); }
    };

    // The header of a final text frame from the server: unmasked, with the shortest length form.
    static void append_text_frame_header(std::vector<char>& headers, std::size_t length)
    {
        headers.push_back(static_cast<char>(0x81));
        if (length < 126) {
            headers.push_back(static_cast<char>(length));
            return;
        }
        const bool short_form = length <= 0xFFFF;
        headers.push_back(static_cast<char>(short_form ? 126 : 127));
        for (int shift = short_form ? 8 : 56; shift >= 0; shift -= 8)
            headers.push_back(static_cast<char>((static_cast<std::uint64_t>(length) >> shift) & 0xFF));
    }

    template <class Handler>
    static Write framed(std::vector<std::string> messages, Handler handler)
    {
        Write write;
        write.headers.reserve(messages.size() * max_header_size);
        for (const std::string& message : messages) {
            const std::size_t header_start = write.headers.size();
            append_text_frame_header(write.headers, message.size());
            write.add(boost::asio::const_buffer(write.headers.data() + header_start,
                                                write.headers.size() - header_start));
            write.add(boost::asio::buffer(message));
        }
        write.messages = std::move(messages);
        write.done = completion(std::move(handler));
        return write;
    }

    void queue(Write write)
    {
        writes_.push_back(std::move(write));
        if (writes_.size() == 1)
            send_front();
    }

    // Sends the front write with as few sendmsg calls as the socket allows, waiting for room
    // when it is full.
    void send_front()
    {
        Write& write = writes_.front();
        error_code error;
        // Switching costs a system call each time: only the first write does.
        if (!socket_.native_non_blocking())
            socket_.native_non_blocking(true, error);
        while (!error && !write.finished()) {
            const ssize_t sent = send_some(write);
            if (sent >= 0) {
                write.advance(static_cast<std::size_t>(sent));
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                socket_.async_wait(socket_type::wait_write, [this](error_code waited) {
                    if (waited)
                        finish_front(waited);
                    else
                        send_front();
                });
                return;
            } else if (errno != EINTR) {
                error = error_code(errno, boost::system::system_category());
            }
        }
        finish_front(error);
    }

    ssize_t send_some(const Write& write)
    {
        iovec places[max_gathered];
        const std::size_t count = std::min(max_gathered, write.buffers.size() - write.next);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& bytes = write.buffers[write.next + i];
            const std::size_t skipped = i == 0 ? write.offset : 0;
            places[i] = {const_cast<char*>(static_cast<const char*>(bytes.data())) + skipped, bytes.size() - skipped};
        }
        msghdr message{};
        message.msg_iov = places;
        message.msg_iovlen = count;
        return ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL);
    }

    // Completes the front write and starts the next one.
    void finish_front(error_code error)
    {
        Write write = std::move(writes_.front());
        writes_.pop_front();
        // Completes on the socket's executor, where the stream and the sender run, never inside this call.
        const std::size_t size = error ? 0 : write.size;
        boost::asio::post(socket_.get_executor(), [done = std::move(write.done), error, size]() mutable {
            done->complete(error, size);
        });
        if (!writes_.empty())
            send_front();
    }

    // Bytes read from the socket and not yet taken by the stream.
    class InboundBuffer {
    public:
        static constexpr std::size_t capacity = 256 * 1024;

        std::size_t held() const { return end_ - begin_; }

        // Reads what the socket has, without waiting, into the empty buffer. False when it has
        // nothing yet; true when something was read, or the read ended with `error` (the end of the
        // input is `eof`).
        bool fill(int socket, error_code& error)
        {
            bytes_ = std::make_unique_for_overwrite<char[]>(capacity);
            ssize_t read = -1;
            while ((read = ::recv(socket, bytes_.get(), capacity, MSG_DONTWAIT)) < 0 && errno == EINTR) {
            }
            if (read > 0) {
                begin_ = 0;
                end_ = static_cast<std::size_t>(read);
                return true;
            }
            const int failure = read < 0 ? errno : 0; // before the memory is given back
            bytes_.reset();
            if (failure == EAGAIN || failure == EWOULDBLOCK)
                return false;
            error = read == 0 ? error_code(boost::asio::error::eof)
                              : error_code(failure, boost::system::system_category());
            return true;
        }

        // Copies what fits into `into`; gives the memory back once every byte is taken.
        template <class MutableBuffers>
        std::size_t take(const MutableBuffers& into)
        {
            if (held() == 0)
                return 0;
            const std::size_t taken = boost::asio::buffer_copy(into, boost::asio::buffer(bytes_.get() + begin_, held()));
            begin_ += taken;
            if (held() == 0) {
                bytes_.reset();
                begin_ = end_ = 0;
            }
            return taken;
        }

    private:
        std::unique_ptr<char[]> bytes_;
        std::size_t begin_ = 0;
        std::size_t end_ = 0;
    };

    socket_type socket_;
    std::deque<Write> writes_; // the front one is being sent
    InboundBuffer inbound_;
};

// The end of the closing handshake. The close frame was the last write queued: nothing waits.
inline void teardown(boost::beast::role_type role, BatchedSocket& socket, boost::system::error_code& error)
{
    boost::beast::websocket::teardown(role, socket.socket_, error);
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, BatchedSocket& socket, TeardownHandler&& handler)
{
    boost::beast::websocket::async_teardown(role, socket.socket_, std::forward<TeardownHandler>(handler));
}

} // namespace vendrel::rpc
