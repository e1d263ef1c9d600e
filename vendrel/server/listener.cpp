/*
 * Accepts TCP connections until the server lifetime terminates and serves each one on a worker
 * executor. Workers are dealt round robin, and each accept races the lifetime. A failed accept is
 * logged and retried after a pause that also gives way to termination. Each accepted socket gets
 * no-delay, a name from its peer endpoint, and a spawned serve_connection task with its own clone
 * of the lifetime. On termination the listener is closed and every remaining connection task is
 * joined before returning.
 */
#include "server/listener.hpp"

#include "logging/logging.hpp"
#include "util/task.hpp"
#include "server/server_log.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <chrono>
#include <vector>

namespace vendrel::server {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// After a failed accept (descriptors exhausted, connection aborted) the loop pauses this long,
// so that it neither spins nor gives up listening.
constexpr std::chrono::milliseconds accept_retry_pause(100);

// Waits `duration` on a timer bound to the calling coroutine's executor.
asio::awaitable<void> pause(std::chrono::milliseconds duration)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

std::string endpoint_text(const tcp::endpoint& endpoint)
{
    return fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
}

asio::awaitable<void> accept_loop(tcp::acceptor listener, std::vector<asio::any_io_executor> workers,
                                  util::SharedLifetime server_lifetime, PeerAdmission admission, MessageLoop message_loop)
{
    std::vector<util::TaskHandle<void>> connections;
    std::size_t dealt = 0;
    for (;;) {
        // `workers` must not be empty, since its size is the modulus; `dealt` also advances on
        // failed accepts, so a failure moves on to the next worker.
        const auto& worker = workers[dealt++ % workers.size()];
        // Accepting with the worker's executor binds the new socket to that worker, so its
        // connection runs there.
        auto next = co_await (listener.async_accept(worker, asio::as_tuple(asio::use_awaitable))
                              || server_lifetime.terminated());
        // Index 1 means the lifetime terminated first; the pending accept has been cancelled.
        if (next.index() == 1)
            break;
        auto [error, socket] = std::move(std::get<0>(next));
        if (error) {
            log()->error("Failed to accept a connection: {}", error.message());
            const auto paused = co_await (pause(accept_retry_pause) || server_lifetime.terminated());
            if (paused.index() == 1)
                break;
            continue;
        }
        // Frames are written whole; with Nagle's algorithm a small frame that follows one not yet
        // acknowledged would wait for the peer's delayed acknowledgement (tens of milliseconds).
        boost::system::error_code option_error;
        // A failure to set no-delay is ignored; the connection works without it.
        socket.set_option(tcp::no_delay(true), option_error);
        boost::system::error_code peer_error;
        const auto peer = endpoint_text(socket.remote_endpoint(peer_error));
        log()->debug("Accepted connection from {}", peer);
        // Finished tasks are dropped before each new one is added, so the list holds only live
        // connections rather than growing with every accept.
        std::erase_if(connections, [](const auto& connection) { return connection.is_finished(); });
        const auto socket_executor = socket.get_executor();
        connections.push_back(util::spawn(socket_executor, serve_connection(std::move(socket), peer + " connection",
                                                                            admission, message_loop,
                                                                            server_lifetime.clone())));
    }
    // Closing the listener first stops new accepts while the open connections wind down and are
    // joined.
    listener.close();
    for (const auto& connection : connections)
        co_await connection.join();
}

} // namespace vendrel::server
