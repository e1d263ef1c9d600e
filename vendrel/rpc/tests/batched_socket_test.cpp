#include "rpc/socket.hpp"

#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <optional>
#include <string>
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
    for (std::size_t i = 0; i < size; ++i)
        text[i] = static_cast<char>('a' + (first - 'a' + i) % 26);
    return text;
}

// A server WebSocket over a BatchedSocket and a client connected to it, handshake done.
struct Connection {
    std::shared_ptr<WebSocket> server;
    std::shared_ptr<Client> client;
};

asio::awaitable<void> accept(tcp::acceptor& acceptor, WebSocket& server)
{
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
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto server = std::make_shared<WebSocket>(tcp::socket(executor));
    auto client = std::make_shared<Client>(executor);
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
        return [this](boost::system::error_code error, std::size_t) { ++(error ? failed : succeeded); };
    }

    // Lets the posted completions run until `count` have come.
    asio::awaitable<void> wait_for(std::size_t count) const
    {
        while (succeeded + failed < count)
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }
};

template <class T>
T run_on_one_thread(asio::awaitable<T> task)
{
    asio::io_context context;
    auto future = asio::co_spawn(context, std::move(task), asio::use_future);
    context.run_for(test_bounds::wait_bound);
    if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        ADD_FAILURE() << "timed out";
    return future.get();
}

TEST(BatchedSocket, MessagesOfEveryLengthFormArriveWholeAndInOrder)
{
    // The edges of the 7-, 16- and 64-bit length forms of a frame header.
    const std::vector<std::size_t> sizes{0, 1, 125, 126, 127, 65535, 65536, 70000};
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        sent.push_back(message_of(sizes[i], static_cast<char>('a' + i)));
    const auto received = run_on_one_thread([](std::vector<std::string> burst) -> asio::awaitable<std::vector<std::string>> {
        auto [server, client] = co_await connect();
        const std::size_t count = burst.size();
        Completions writes;
        server->next_layer().async_write_messages(std::move(burst), writes.handler());
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < count; ++i)
            texts.push_back((co_await read_text(*client)).value_or("(not text)"));
        co_await writes.wait_for(1);
        EXPECT_EQ(writes.succeeded, 1U);
        co_return texts;
    }(sent));
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_TRUE(received[i] == sent[i]) << "message " << i << " of " << sent[i].size() << " bytes";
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
        server->async_ping({}, [&writes](boost::system::error_code error) { writes.handler()(error, 0); });
        std::vector<std::string> end{"end"};
        server->next_layer().async_write_messages(std::move(end), writes.handler());
        seen.first = co_await read_text(*client);
        ++messages;
        seen.last = co_await read_text(*client);
        co_await writes.wait_for(3);
        EXPECT_EQ(writes.succeeded, 3U);
        co_return seen;
    }(big));
    EXPECT_TRUE(seen.first == big);
    EXPECT_TRUE(seen.ping);
    EXPECT_EQ(seen.messages_before_ping, 1U);
    EXPECT_EQ(seen.last, "end");
}

} // namespace
} // namespace vendrel::rpc
