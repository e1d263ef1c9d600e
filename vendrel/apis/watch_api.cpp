/*
 * The watch service: `watch` and `watchRecursively` differ only in the mode they pass on. Each
 * converts the protocol path to a local one and subscribes on the blocking pool. It then spawns a
 * detached coroutine that copies events to the client's stream until the client closes it, a send
 * fails or the subscription runs out. That coroutine drops events for the daemon's own log files
 * and for paths that are not valid UTF-8.
 */
#include "apis/watch_api.hpp"

#include "apis/utf8.hpp"
#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "util/blocking_pool.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <re2/re2.h>

#include <optional>

namespace vendrel::apis {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& watch_log()
{
    static const auto logger = logging::logger("apis::watch_api");
    return *logger;
}

// The daemon's own log files change with every record it writes about an event: reporting them
// would feed the client an endless stream.
bool is_log_file(const fs::path& path, const RE2& archive_name)
{
    // A path with no filename cannot be a log file.
    if (!path.has_filename()) {
        return false;
    }
    // A lossy conversion lets a name that is not valid UTF-8 still be compared instead of failing.
    const std::string name = utf8_lossy(path.filename().native());
    return name == "quenlo.json.log" || RE2::PartialMatch(name, archive_name);
}

// Everything is taken by value because this coroutine runs detached and outlives the call that
// started it.
asio::awaitable<void> forward_events(watch::Subscription subscription, std::shared_ptr<const RE2> archive_name,
    fs::path path, rpc::Sender<ProtocolEvent> stream)
{
    for (;;) {
        // This waits for whichever comes first: alternative 0 means the client closed the stream,
        // and alternative 1 holds the next event, which may be empty.
        auto next = co_await (stream.closed() || subscription.next());
        if (next.index() == 0) {
            watch_log().trace("[WatchApi#watch {}] stream is closed by the client, cancelling subscription", path.string());
            co_return;
        }
        const auto& event = std::get<1>(next);
        // An empty event means the subscription has no more to give.
        if (!event) {
            watch_log().trace("Subscription is exhausted, probably Watcher is terminated");
            co_return;
        }
        if (is_log_file(event->path, *archive_name)) {
            continue;
        }
        auto converted = to_protocol_event(*event);
        if (!converted) {
            watch_log().debug("[WatchApi#watch {}] Skipped event for a path that is not valid UTF-8", path.string());
            continue;
        }
        watch_log().trace("[WatchApi#watch {}] Send {} to client", path.string(), debug_text(*converted));
        // A false result from `send` means the stream closed during the send, so forwarding stops.
        if (!co_await stream.send(std::move(*converted))) {
            watch_log().trace("[WatchApi#watch {}] Failed to send event because stream is closed, cancelling subscription",
                path.string());
            co_return;
        }
    }
}

} // namespace

WatchApi::WatchApi(std::shared_ptr<watch::Watcher> watcher) : watcher_(std::move(watcher)) { }

// The argument names listed here are the ones the protocol uses for this method's parameters.
const rpc::MethodTable<WatchApi>& WatchApi::methods()
{
    static const rpc::MethodTable<WatchApi> table{
        rpc::method("watch", &WatchApi::watch, "path", "stream"),
        rpc::method("watchRecursively", &WatchApi::watch_recursively, "path", "stream"),
    };
    return table;
}

asio::awaitable<void> WatchApi::watch(ProtocolPath path, rpc::Sender<ProtocolEvent> stream)
{
    fs::path local = path.to_local_path();
    watch_log().trace("WatchApi#watch {}", local.string());
    co_await watch_with_mode(std::move(local), watch::WatchMode::Flat, std::move(stream));
}

asio::awaitable<void> WatchApi::watch_recursively(ProtocolPath path, rpc::Sender<ProtocolEvent> stream)
{
    fs::path local = path.to_local_path();
    watch_log().trace("WatchApi#watch_recursively {}", local.string());
    co_await watch_with_mode(std::move(local), watch::WatchMode::Recursive, std::move(stream));
}

asio::awaitable<void> WatchApi::watch_with_mode(fs::path path, watch::WatchMode mode, rpc::Sender<ProtocolEvent> stream)
{
    // The lambda holds its own copy of the shared watcher pointer, so the watcher stays alive for
    // the whole blocking call.
    auto subscribe = [watcher = watcher_, path, mode] { return watcher->watch(path, mode); };
    try {
        auto subscription = co_await util::run_blocking(std::move(subscribe));
        auto archive_name = std::make_shared<const RE2>(R"(quenlo\d+.json.log.gz)");
        // The call returns once the subscription exists; forwarding goes on detached, so nothing
        // that happens while forwarding reaches the caller.
        asio::co_spawn(co_await asio::this_coro::executor,
            forward_events(std::move(subscription), std::move(archive_name), path, std::move(stream)), asio::detached);
    } catch (const std::exception&) {
        // Only failures from subscribing and spawning land here, and they are rethrown with the
        // local path added as context.
        logging::rethrow_with_context(path.string());
    }
}

} // namespace vendrel::apis
