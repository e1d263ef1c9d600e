#include "watch/watcher.hpp"

#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "util/path_util.hpp"
#include "watch/os_error.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

namespace vendrel::watch {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

auto& log()
{
    static const auto logger = logging::logger("watch::watcher");
    return *logger;
}

[[noreturn]] void throw_os_error(std::error_code error)
{
    throw std::runtime_error(os_error_text(error));
}

fs::path canonicalize(const fs::path& path)
{
    auto canonical = util::path_util::canonicalize(path);
    if (!canonical)
        throw_os_error(canonical.error());
    return std::move(*canonical);
}

bool path_exists(const fs::path& path)
{
    struct stat status { };
    return stat(path.c_str(), &status) == 0;
}

// The path, or a directory on the way to it, went away before it could be watched.
bool vanished(std::error_code error)
{
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

[[noreturn]] void throw_watch_failure(const fs::path& path, std::error_code error)
{
    try {
        throw_os_error(error);
    } catch (const std::exception&) {
        logging::rethrow_with_context(fmt::format("failed to watch {}", path.string()));
    }
}

// A duration as "1.5ms": the largest unit that keeps the integer part non-zero, without
// trailing zeros in the fraction.
std::string duration_text(std::chrono::nanoseconds elapsed)
{
    struct Unit {
        long long nanos;
        int digits;
        const char* name;
    };
    static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
    const long long nanos = elapsed.count();
    const Unit& unit
        = *std::find_if(std::begin(kUnits), std::end(kUnits) - 1, [&](const Unit& u) { return nanos >= u.nanos; });
    std::string text = std::to_string(nanos / unit.nanos);
    if (unit.digits > 0 && nanos % unit.nanos != 0) {
        std::string fraction = fmt::format("{:0{}}", nanos % unit.nanos, unit.digits);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text + unit.name;
}

} // namespace

std::optional<fs::path> nearest_existing_ancestor(const fs::path& path)
{
    for (fs::path candidate = path;; candidate = candidate.parent_path()) {
        if (path_exists(candidate))
            return candidate;
        if (candidate == candidate.parent_path())
            return std::nullopt;
    }
}

Watcher::Watcher(asio::any_io_executor executor, std::vector<fs::path> ignored_prefixes)
    : executor_(std::move(executor)), ignored_prefixes_(std::move(ignored_prefixes))
{
}

std::shared_ptr<Watcher> Watcher::create(asio::any_io_executor executor, std::vector<fs::path> ignored_prefixes)
{
    std::shared_ptr<Watcher> watcher(new Watcher(executor, std::move(ignored_prefixes)));
    watcher->raw_ = std::make_shared<RawQueue>();
    RawQueue::Receiver receiver(watcher->executor_, watcher->raw_);
    watcher->notifier_ = std::make_unique<Notifier>([raw = watcher->raw_](NotifierReport report) {
        if (auto* error = std::get_if<NotifierError>(&report)) {
            log().error("Watch error {}", error->message);
            return;
        }
        raw->push(std::get<RawEvent>(std::move(report)));
    });
    asio::co_spawn(watcher->executor_, event_loop(watcher, std::move(receiver)), asio::detached);
    return watcher;
}

Watcher::~Watcher()
{
    // The notifier thread is joined before the queue ends, so nothing is pushed after the end.
    notifier_.reset();
    raw_->close();
}

// A wait for a missing path: the nearest existing ancestor is watched in its place, and each of
// its events makes the wait look again.
struct Watcher::PathWait {
    fs::path target;
    WatchMode mode;
    util::SharedLifetime lifetime;
    SharedSink subscriber;
    std::shared_ptr<EventQueue> ancestor_queue;
    SharedSink ancestor_sink;
    // The ancestor whose events wake the wait.
    fs::path ancestor;
    // Every path the wait has a registry entry for: when one is created again, only the kernel's
    // watch needs renewing.
    std::set<fs::path> subscribed;
};

Subscription Watcher::watch(const fs::path& path, WatchMode mode)
{
    auto queue = make_event_queue();
    auto sink = std::make_shared<EventSink>(queue);
    util::Lifetime lifetime;
    if (path_exists(path)) {
        fs::path canonical;
        try {
            canonical = canonicalize(path);
        } catch (const std::exception&) {
            logging::rethrow_with_context(fmt::format("failed to canonicalize {}", path.string()));
        }
        log().trace("Watch [{}] [{}]", canonical.string(), fmt::streamed(mode));
        register_path(canonical, mode, lifetime, sink);
        return Subscription(std::move(queue), std::move(canonical), std::move(lifetime));
    }
    log().trace("Watch non-existing [{}]", path.string());
    auto ancestor_queue = make_event_queue();
    PathWait wait{path, mode, lifetime.clone(), std::move(sink), ancestor_queue,
        std::make_shared<EventSink>(ancestor_queue), {}, {}};
    for (;;) {
        // The root always exists, so only a relative path finds no ancestor.
        const auto ancestor = nearest_existing_ancestor(path);
        if (!ancestor)
            throw std::invalid_argument(fmt::format("no existing ancestor of {}", path.string()));
        if (watch_ancestor(wait, *ancestor))
            break;
    }
    // Closing the ancestor queue stops the wait at its next step.
    lifetime.on_terminate([ancestor_queue] { ancestor_queue->close(); });
    asio::co_spawn(executor_, wait_for_path(shared_from_this(), std::move(wait)),
        [path](const std::exception_ptr& failure) {
            // The subscriber reads the end of its events.
            if (failure)
                log().debug("Stopped waiting for [{}]: {}", path.string(), logging::failure_text(failure));
        });
    return Subscription(std::move(queue), path, std::move(lifetime));
}

std::error_code Watcher::try_register(const fs::path& path, WatchMode mode, const util::LifetimeHandle& lifetime,
    const SharedSink& sink, std::optional<WatchEvent> first)
{
    const std::uint32_t id = next_id_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        subscriptions_.insert(id, {path, sink, mode});
        if (const auto error = cover(path, mode)) {
            subscriptions_.erase(id);
            return error;
        }
        // Queued while routing waits for the lock, so it comes before any event the new watch sees.
        if (first)
            sink->push(std::move(*first));
    }
    lifetime.on_terminate([self = shared_from_this(), id] { self->unregister(id); });
    return {};
}

void Watcher::register_path(
    const fs::path& path, WatchMode mode, const util::LifetimeHandle& lifetime, const SharedSink& sink)
{
    if (const auto error = try_register(path, mode, lifetime, sink))
        throw_watch_failure(path, error);
}

std::error_code Watcher::cover(const fs::path& path, WatchMode mode)
{
    const auto started = std::chrono::steady_clock::now();
    const auto known = watched_.find(path);
    // A watch the kernel dropped, or one that still watches a directory since deleted or moved
    // away, no longer covers the path.
    const bool covered = known != watched_.end() && known->second >= mode && notifier_->is_watching(path);
    if (!covered) {
        if (const auto error = notifier_->watch(path, mode == WatchMode::Recursive))
            return error;
        watched_.insert_or_assign(path, mode);
    }
    log().trace("Watching [{}] in [{}] mode took {}", path.string(), fmt::streamed(mode),
        duration_text(std::chrono::steady_clock::now() - started));
    return {};
}

void Watcher::unregister(std::uint32_t id)
{
    std::unique_lock lock(mutex_);
    // Released outside the lock: the last sending end closes the subscriber's queue.
    const SharedSink sink = subscriptions_.erase(id);
    lock.unlock();
}

bool Watcher::is_ignored(const fs::path& path) const
{
    return std::any_of(ignored_prefixes_.begin(), ignored_prefixes_.end(),
        [&](const fs::path& prefix) { return matches(WatchMode::Recursive, prefix, path); });
}

asio::awaitable<void> Watcher::event_loop(std::weak_ptr<Watcher> weak, RawQueue::Receiver raw)
{
    while (auto event = co_await raw.receive()) {
        const auto self = weak.lock();
        if (!self)
            co_return;
        self->route(*event);
    }
}

void Watcher::route(const RawEvent& raw)
{
    log().trace("Received raw event {}", fmt::streamed(raw));
    for (const auto& path : raw.paths) {
        if (is_ignored(path))
            continue;
        route_one(WatchEvent{path_exists(path) ? WatchEvent::Kind::Dirty : WatchEvent::Kind::Deleted, path});
    }
}

void Watcher::route_one(const WatchEvent& event)
{
    std::unique_lock lock(mutex_);
    const std::vector<SharedSink> candidates = subscriptions_.subscribers_of(event.path);
    // Pushed after unlocking: the sending ends stay alive in `candidates`, this loop is the only
    // router, and a new entry's first event is queued under the lock, so every queue still
    // receives in notifier order.
    lock.unlock();
    log().trace("Routing event {} to subscribers, {} candidates found", fmt::streamed(event), candidates.size());
    for (const auto& sink : candidates) {
        if (!sink->push(event))
            log().trace("channel closed");
    }
}

bool Watcher::watch_ancestor(PathWait& wait, const fs::path& ancestor)
{
    log().trace("Waiting for [{}], watch [{}] for now", wait.target.string(), ancestor.string());
    std::error_code error;
    if (wait.subscribed.contains(ancestor)) {
        std::lock_guard lock(mutex_);
        error = cover(ancestor, WatchMode::Flat);
    } else {
        error = try_register(ancestor, WatchMode::Flat, wait.lifetime, wait.ancestor_sink);
    }
    if (vanished(error))
        return false;
    if (error)
        throw_watch_failure(ancestor, error);
    wait.subscribed.insert(ancestor);
    wait.ancestor = ancestor;
    return true;
}

bool Watcher::deliver_found(const PathWait& wait)
{
    auto canonical = util::path_util::canonicalize(wait.target);
    if (!canonical && vanished(canonical.error()))
        return false;
    if (!canonical)
        throw_os_error(canonical.error());
    log().trace("Found out [{}] exists", wait.target.string());
    const auto error = try_register(wait.target, wait.mode, wait.lifetime, wait.subscriber,
        WatchEvent{WatchEvent::Kind::Dirty, std::move(*canonical)});
    if (vanished(error))
        return false;
    if (error)
        throw_watch_failure(wait.target, error);
    return true;
}

// Whatever is found missing or gone on the way is looked for again: a name may disappear at any
// step and come back, and no step may end the wait for it.
asio::awaitable<void> Watcher::wait_for_path(std::shared_ptr<Watcher> self, PathWait wait)
{
    for (;;) {
        const auto nearest = nearest_existing_ancestor(wait.target);
        if (!nearest)
            co_return;
        if (*nearest == wait.target) {
            if (self->deliver_found(wait))
                co_return;
            continue;
        }
        // The same name may stand for another directory by now (deleted and created again), which
        // the earlier watch does not see; only the kernel can tell whether it watches this one.
        if (*nearest != wait.ancestor || !self->notifier_->is_watching(*nearest)) {
            // Looked at again once watched, since what appeared before the watch sends no event;
            // or at once, when it went away before the kernel could watch it.
            self->watch_ancestor(wait, *nearest);
            continue;
        }
        const auto event = co_await wait.ancestor_queue->receive();
        if (!event)
            co_return;
        log().trace("While waiting for [{}] got event {}", wait.target.string(), fmt::streamed(*event));
    }
}

} // namespace vendrel::watch
