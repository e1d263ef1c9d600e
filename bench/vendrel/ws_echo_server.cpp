// A minimal WebSocket server that sends every text frame back: the limit of the transport that the
// daemon's figures are compared with. Prints its port, then serves until standard input ends.
#include "common/options.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

// 64 MiB: a larger incoming message makes async_read throw, which ends that connection's
// coroutine.
constexpr std::uint64_t largest_message = std::uint64_t{64} << 20;

asio::awaitable<void> echo(tcp::socket socket)
{
    // Turns off Nagle's algorithm so each small echo is sent at once.
    socket.set_option(tcp::no_delay(true));
    beast::websocket::stream<beast::tcp_stream> ws(std::move(socket));
    ws.read_message_max(largest_message);
    // With fragmentation off, each reply goes out as one frame.
    ws.auto_fragment(false);
    co_await ws.async_accept(asio::use_awaitable);
    beast::flat_buffer buffer;
    for (;;) {
        co_await ws.async_read(buffer, asio::use_awaitable);
        // The reply takes the frame type, text or binary, of the message just read.
        ws.text(ws.got_text());
        co_await ws.async_write(buffer.data(), asio::use_awaitable);
        // Cleared only after the write has completed, because the write sends straight from
        // buffer.data().
        buffer.clear();
    }
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor)
{
    for (;;) {
        // Each connection gets its own strand, so its reads and writes run one at a time while
        // other connections run on other threads.
        auto socket = co_await acceptor.async_accept(asio::make_strand(acceptor.get_executor()), asio::use_awaitable);
        auto executor = socket.get_executor();
        asio::co_spawn(executor, echo(std::move(socket)), asio::detached);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bench::Options options(argc, argv, 1);
    // One thread per hardware thread by default, and at least one when hardware_concurrency
    // reports 0.
    const auto threads = options.number("threads", std::max(1u, std::thread::hardware_concurrency()));
    asio::io_context io(static_cast<int>(threads));
    // Port 0 lets the system choose a free loopback port, which is printed for the client to
    // connect to.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    std::cout << acceptor.local_endpoint().port() << std::endl;
    asio::co_spawn(io, accept_all(acceptor), asio::detached);
    std::vector<std::thread> workers;
    for (std::uint64_t i = 0; i < threads; ++i)
        workers.emplace_back([&] { io.run(); });
    // Lines are read and discarded; the end of standard input is the signal to shut down.
    for (std::string line; std::getline(std::cin, line);) {
    }
    // stop makes run return in every worker even while connections are still open.
    io.stop();
    for (auto& worker : workers)
        worker.join();
}
