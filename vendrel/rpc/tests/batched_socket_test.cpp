/*
 * Tests BatchedSocket beneath a WebSocket over real loopback TCP connections. connect opens a
 * listener on an OS-chosen port and runs the server's accept and a Beast client's handshake at the
 * same time. The write tests hand whole batches of messages to async_write_messages and check
 * framing, ordering against a ping, and a single completion per batch. The read tests feed the
 * server frames from the client, including frames written a byte at a time, input that ends inside
 * a frame, and a cancelled read. Every test runs on one thread through run_on_one_thread, bounded
 * by the shared wait bound.
 */
#include "rpc/socket.hpp"

#include "util/tests/wait_bound.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vendrel::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Client = websocket::stream<tcp::socket>;

// A message of `size` bytes whose content tells it apart from the others.
std::string message_of(std::size_t size, char first)
{
    std::string text(size, ' ');
    // The letters cycle from `first`, so a message of size 3 starting at 'c' is "cde".
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (first - 'a' + i) % 26);
    return text;
}

// Messages of the given sizes, each with content of its own.
std::vector<std::string> messages_of_sizes(const std::vector<std::size_t>& sizes)
{
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        messages.push_back(message_of(sizes[i], static_cast<char>('a' + i)));
    return messages;
}

void expect_same_messages(const std::vector<std::string>& received, const std::vector<std::string>& sent)
{
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(received[i] == sent[i]) << "message " << i << " of " << sent[i].size() << " bytes";
}

// A server WebSocket over a BatchedSocket and a client connected to it, handshake done.
struct Connection {
    std::shared_ptr<WebSocket> server;
    std::shared_ptr<Client> client;
};

asio::awaitable<void> accept(tcp::acceptor& acceptor, WebSocket& server)
{
    // The TCP socket two layers down accepts the connection, then the WebSocket layer completes
    // the handshake.
    co_await acceptor.async_accept(server.next_layer().next_layer(), asio::use_awaitable);
    co_await server.async_accept(asio::use_awaitable);
}

asio::awaitable<void> handshake(Client& client, tcp::endpoint endpoint)
{
    co_await client.next_layer().async_connect(endpoint, asio::use_awaitable);
    co_await client.async_handshake("localhost", "/", asio::use_awaitable);
}

asio::awaitable<Connection> connect()
{
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    // Port 0 lets the OS choose a free port, and local_endpoint gives the client the port it
    // chose.
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto server = std::make_shared<WebSocket>(tcp::socket(executor));
    auto client = std::make_shared<Client>(executor);
    // On one thread the accept and the handshake must overlap, since each waits on the other. The
    // && operator runs both together.
    co_await (accept(acceptor, *server) && handshake(*client, acceptor.local_endpoint()));
    co_return Connection{server, client};
}

// Reads one message; nullopt when it is not a text message.
asio::awaitable<std::optional<std::string>> read_text(Client& client)
{
    beast::flat_buffer buffer;
    co_await client.async_read(buffer, asio::use_awaitable);
    if (!client.got_text())
        co_return std::nullopt;
    co_return beast::buffers_to_string(buffer.data());
}

// Counts the writes that completed without error; the writes start at once, unlike an awaitable's.
struct Completions {
    std::size_t succeeded = 0;
    std::size_t failed = 0;

    auto handler()
    {
        // Each completion bumps exactly one of the two counters, chosen by whether an error came.
        return [this](boost::system::error_code error, std::size_t) { ++(error ? failed : succeeded); };
    }

    // Lets the posted completions run until `count` have come.
    asio::awaitable<void> wait_for(std::size_t count) const
    {
        while (succeeded + failed < count)
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
};

// Reads `count` messages the client sent.
asio::awaitable<std::vector<std::string>> read_messages(WebSocket& server, std::size_t count)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        beast::flat_buffer buffer;
        co_await server.async_read(buffer, asio::use_awaitable);
        texts.push_back(beast::buffers_to_string(buffer.data()));
    }
    co_return texts;
}

asio::awaitable<void> write_messages(Client& client, std::vector<std::string> messages)
{
    for (const auto& message : messages)
        co_await client.async_write(asio::buffer(message), asio::use_awaitable);
}

// A final text frame of fewer than 126 bytes, masked as a client's must be.
std::string client_frame(std::string_view payload)
{
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    // 0x81 is a final text frame. The second byte sets the mask bit and holds the 7-bit length, so
    // payloads of 126 bytes or more would corrupt the header.
    std::string frame{'\x81', static_cast<char>(0x80 | payload.size())};
    frame.append(mask, sizeof mask);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

template <class T>
T run_on_one_thread(asio::awaitable<T> task)
{
    asio::io_context context;
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    // run_for returns when the work runs out or the bound passes. If the future is not ready, a
    // default value is returned because get() would block forever.
    context.run_for(test_bounds::wait_bound);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        ADD_FAILURE() << "timed out";
        return T{};
    }
    return future.get();
}

TEST(BatchedSocket, MessagesOfEveryLengthFormArriveWholeAndInOrder)
{
    // The edges of the 7-, 16- and 64-bit length forms of a frame header.
    const auto sent = messages_of_sizes({0, 1, 125, 126, 127, 65535, 65536, 70000});
    const auto received = run_on_one_thread([](std::vector<std::string> burst) -> asio::awaitable<std::vector<std::string>> {
        auto [server, client] = co_await connect();
        const std::size_t count = burst.size();
        Completions writes;
        // All eight messages go in one call. The test expects exactly one successful completion
        // for the whole batch.
        server->next_layer().async_write_messages(std::move(burst), writes.handler());
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < count; ++i)
            texts.push_back((co_await read_text(*client)).value_or("(not text)"));
        co_await writes.wait_for(1);
        EXPECT_EQ(writes.succeeded, 1U);
        co_return texts;
    }(sent));
    expect_same_messages(received, sent);
}

TEST(BatchedSocket, StreamWritesWaitForTheBurstBeingWritten)
{
    // The burst is larger than the socket takes at once, so it is still being written when the
    // ping is: the ping must arrive after it, not inside it.
    const std::string big = message_of(15 * 1024 * 1024, 'q');
    struct Seen {
        std::optional<std::string> first;
        std::size_t messages_before_ping = 0;
        bool ping = false;
        std::optional<std::string> last;
    };
    const auto seen = run_on_one_thread([](std::string burst) -> asio::awaitable<Seen> {
        auto [server, client] = co_await connect();
        Seen seen;
        std::size_t messages = 0;
        // Control frames reach this callback while a read is in progress. messages_before_ping
        // records how many text messages the client had read when the ping came.
        client->control_callback([&](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::ping && !seen.ping) {
                seen.ping = true;
                seen.messages_before_ping = messages;
            }
        });
        Completions writes;
        std::vector<std::string> messages_of_burst;
        messages_of_burst.push_back(std::move(burst));
        server->next_layer().async_write_messages(std::move(messages_of_burst), writes.handler());
        // The ping's handler has no byte count, so it is adapted to the shared Completions handler
        // with zero bytes.
        server->async_ping({}, [&writes](boost::system::error_code error) { writes.handler()(error, 0); });
        std::vector<std::string> end{"end"};
        server->next_layer().async_write_messages(std::move(end), writes.handler());
        seen.first = co_await read_text(*client);
        ++messages;
        seen.last = co_await read_text(*client);
        // The three completions are the burst, the ping and "end". All must succeed.
        co_await writes.wait_for(3);
        EXPECT_EQ(writes.succeeded, 3U);
        co_return seen;
    }(big));
    EXPECT_TRUE(seen.first == big);
    EXPECT_TRUE(seen.ping);
    EXPECT_EQ(seen.messages_before_ping, 1U);
    EXPECT_EQ(seen.last, "end");
}

TEST(BatchedSocket, MessagesFromThePeerArriveWholeAndInOrder)
{
    // Small frames many to a read, and a frame larger than the socket reads at once.
    const auto sent = messages_of_sizes({0, 1, 125, 126, 65536, 300000, 5, 70000});
    const auto received = run_on_one_thread([](std::vector<std::string> messages) -> asio::awaitable<std::vector<std::string>> {
        using namespace asio::experimental::awaitable_operators;
        auto [server, client] = co_await connect();
        const std::size_t count = messages.size();
        // The client's writes and the server's reads run together, so the writer is not left
        // waiting for a reader that has not started.
        co_return co_await (write_messages(*client, std::move(messages)) && read_messages(*server, count));
    }(sent));
    expect_same_messages(received, sent);
}

TEST(BatchedSocket, AMessageInPiecesArrivesWholeAndInputEndingInsideAFrameFailsTheRead)
{
    struct Seen {
        std::vector<std::string> messages;
        boost::system::error_code last_read;
    };
    const auto seen = run_on_one_thread([]() -> asio::awaitable<Seen> {
        using namespace asio::experimental::awaitable_operators;
        auto [server, client] = co_await connect();
        auto dribble = [](Client& peer) -> asio::awaitable<void> {
            // Writing one byte at a time makes the server assemble the frame across many reads.
            for (const char byte : client_frame("in pieces"))
                co_await asio::async_write(peer.next_layer(), asio::buffer(&byte, 1), asio::use_awaitable);
            // The first 8 bytes are the 2-byte header, the 4-byte mask and 2 payload bytes of the
            // 17-byte frame.
            const auto cut = client_frame("never whole").substr(0, 8);
            co_await asio::async_write(peer.next_layer(), asio::buffer(cut), asio::use_awaitable);
            // Shutting down the send side ends the server's input in the middle of that frame.
            peer.next_layer().shutdown(tcp::socket::shutdown_send);
        };
        Seen seen;
        seen.messages = co_await (dribble(*client) && read_messages(*server, 1));
        beast::flat_buffer buffer;
        // redirect_error stores the error instead of throwing, so the failed read can be checked
        // after the coroutine returns.
        co_await server->async_read(buffer, asio::redirect_error(asio::use_awaitable, seen.last_read));
        co_return seen;
    }());
    EXPECT_EQ(seen.messages, std::vector<std::string>{"in pieces"});
    EXPECT_TRUE(seen.last_read) << "a read of a frame the input ends inside must fail";
}

TEST(BatchedSocket, AReadWaitingForInputEndsWhenCancelled)
{
    const auto ended = run_on_one_thread([]() -> asio::awaitable<boost::system::error_code> {
        auto [server, client] = co_await connect();
        asio::cancellation_signal cancel;
        beast::flat_buffer buffer;
        std::optional<boost::system::error_code> read;
        // The handler records the result, so the loop below can tell when the read has ended.
        server->async_read(buffer, asio::bind_cancellation_slot(cancel.slot(), [&read](boost::system::error_code error, std::size_t) {
                               read = error;
                           }));
        // One post lets the read start waiting for input before it is cancelled.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        cancel.emit(asio::cancellation_type::terminal);
        // The cancelled read completes through the io_context, so the coroutine yields until the
        // handler has run.
        while (!read)
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        co_return *read;
    }());
    EXPECT_EQ(ended, asio::error::operation_aborted);
}

} // namespace
} // namespace vendrel::rpc
