/*
 * Starts the daemon's network side and stops it on request. run_server builds the service registry
 * once, binds the listener, and spawns the accept loop tied to a lifetime. When a termination
 * request arrives, it ends that lifetime and waits for the accept loop, giving up after five
 * seconds and logging an error.
 */
#include "server/server.hpp"

#include "apis/exec_api.hpp"
#include "apis/fs_api.hpp"
#include "apis/tcp_socket_api.hpp"
#include "apis/watch_api.hpp"
#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "rpc/executor.hpp"
#include "rpc/service_registry.hpp"
#include "server/listener.hpp"
#include "util/lifetime.hpp"
#include "util/task.hpp"
#include "watch/watcher.hpp"
#include "server/server_log.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vendrel::server {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::chrono::seconds shutdown_limit(5);

// The running server: its lifetime and the accept loop, which ends with it.
struct ServerHandle {
    // The accept loop holds a clone of this lifetime; terminating it tells the loop to stop.
    util::Lifetime lifetime;
    util::TaskHandle<void> accept_task;
};

tcp::acceptor bind_listener(const asio::any_io_executor& executor, std::uint16_t port, bool exposed)
{
    const tcp::endpoint endpoint(exposed ? asio::ip::address_v4::any() : asio::ip::address_v4::loopback(), port);
    tcp::acceptor listener(executor);
    boost::system::error_code error;
    listener.open(endpoint.protocol(), error);
    if (!error)
        listener.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        listener.bind(endpoint, error);
    if (!error)
        listener.listen(asio::socket_base::max_listen_connections, error);
    // Each step runs only when the previous one succeeded, so error names the first call that
    // failed. That error is thrown wrapped in two layers of context, with "failed to start server"
    // outermost.
    if (!error)
        return listener;
    const auto cause = std::make_exception_ptr(std::runtime_error(fmt::format("{} (os error {})", error.message(), error.value())));
    std::rethrow_exception(
        logging::with_context(logging::with_context(cause, "failed to bind tcp listener"), "failed to start server"));
}

std::shared_ptr<watch::Watcher> create_watcher(const asio::any_io_executor& executor)
{
    try {
        return watch::Watcher::create(executor, {});
    } catch (const std::exception&) {
        logging::rethrow_with_context("Failed to create watcher");
    }
}

// The services by their fixed names; shared, unchanged, by every connection.
std::shared_ptr<const rpc::ServiceRegistry> register_services(util::UID instance_uid, std::shared_ptr<apis::TempDirs> temp_dirs,
                                                              std::shared_ptr<watch::Watcher> watcher)
{
    // The registry is built before any connection and then handed out as const, so connections
    // share it without locking.
    auto registry = std::make_shared<rpc::ServiceRegistry>();
    registry->register_service(std::string(apis::FsApi::name),
                               std::make_shared<apis::FsApi>(instance_uid, std::move(temp_dirs)));
    registry->register_service(std::string(apis::ExecApi::name),
                               std::make_shared<apis::ExecApi>(std::make_shared<exec::ProcessExecutor>()));
    registry->register_service(std::string(apis::WatchApi::name), std::make_shared<apis::WatchApi>(std::move(watcher)));
    registry->register_service(std::string(apis::TCPSocketApi::name), std::make_shared<apis::TCPSocketApi>());
    return registry;
}

asio::awaitable<void> shutdown_server(ServerHandle handle)
{
    log()->debug("Shutting down server");
    // terminate has to come before join, because the accept loop runs until its lifetime ends;
    // joining first would wait forever.
    handle.lifetime.terminate();
    co_await handle.accept_task.join();
    log()->debug("Server is shut down");
}

asio::awaitable<void> time_limit(std::chrono::seconds limit)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    co_await timer.async_wait(asio::use_awaitable);
}

} // namespace

asio::awaitable<void> run_server(std::uint16_t port, bool exposed, util::UID instance_uid,
                                 std::shared_ptr<apis::TempDirs> temp_dirs, const util::TerminationRequests& termination,
                                 std::vector<asio::any_io_executor> workers)
{
    using namespace asio::experimental::awaitable_operators;
    const auto executor = co_await asio::this_coro::executor;
    const auto services = register_services(instance_uid, std::move(temp_dirs), create_watcher(executor));
    // The accept loop calls this once per connection with that connection's queue pair. The
    // closure holds the registry by shared pointer, so every copy of the closure keeps the
    // registry alive.
    MessageLoop executor_loop = [instance_uid, services](std::shared_ptr<rpc::OutgoingQueue> outgoing,
                                                         std::shared_ptr<rpc::IncomingQueue> incoming) {
        return rpc::executor_loop(instance_uid, std::move(outgoing), std::move(incoming), services);
    };
    auto listener = bind_listener(executor, port, exposed);
    // With port 0 the system picks the port: this record is where a user finds it.
    log()->info("listening on {}", endpoint_text(listener.local_endpoint()));
    util::Lifetime lifetime;
    // The clone goes to the accept loop, and the original stays here so that shutdown can end it.
    auto shared_lifetime = lifetime.clone();
    // The effective uid counts as the daemon's user for both the peer checks and the Origin
    // checks.
    const PeerAdmission admission(exposed, ::geteuid());
    auto accept_task = util::spawn(executor, accept_loop(std::move(listener), std::move(workers),
                                                         std::move(shared_lifetime), admission, executor_loop));
    ServerHandle server{std::move(lifetime), std::move(accept_task)};

    co_await termination.wait();
    log()->debug("Terminating daemon services");
    // The || operator waits for the first of the two to finish and cancels the other, so a stuck
    // accept loop cannot hold the daemon past five seconds. Index 0 means the shutdown finished,
    // and index 1 means the timer fired.
    const auto first = co_await (shutdown_server(std::move(server)) || time_limit(shutdown_limit));
    if (first.index() == 1)
        log()->error("Shutdown timed out");
}

} // namespace vendrel::server
