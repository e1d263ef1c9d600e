// File-change events delivered through WatchApi while many subscriptions stand. Every subscription
// watches a directory of its own and the changes happen in the first one, so routing an event has
// every subscription to look at and one to deliver to: the cost of the others is what grows. The
// reference reads the same changes straight from inotify.
#include "common/measure.hpp"
#include "vendrel/figures.hpp"
#include "vendrel/rpc_session.hpp"

#include <array>
#include <bitset>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace bench::vendrel {

namespace {

// Unanswered changes at most: the changes keep ahead of the events, and nothing piles up.
constexpr std::uint64_t window = 256;

std::string watched_directory(const std::string& root, std::uint64_t index)
{
    return root + "/d" + std::to_string(index);
}

// Changes a directory one file at a time: each change creates the next of a fixed set of names, or
// removes it when it exists, so that every change is one event of its own and the directory stays
// small. Removes what it created at the end.
class Changes {
public:
    explicit Changes(std::string directory) : directory_(std::move(directory)) {}
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;
    ~Changes()
    {
        for (std::size_t i = 0; i < names; ++i)
            if (present_[i])
                ::unlink(path(i).c_str());
    }

    void make()
    {
        const auto name = path(next_);
        if (present_[next_]) {
            check(::unlink(name.c_str()) == 0, "unlink");
        } else {
            const int file = ::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            check(file >= 0, "open");
            ::close(file);
        }
        present_.flip(next_);
        next_ = (next_ + 1) % names;
    }

private:
    static constexpr std::size_t names = 512;

    static void check(bool ok, const char* what)
    {
        if (!ok)
            throw std::system_error(errno, std::generic_category(), what);
    }

    std::string path(std::size_t index) const { return directory_ + "/f" + std::to_string(index); }

    std::string directory_;
    std::bitset<names> present_;
    std::size_t next_ = 0;
};

// Subscribes a "watch" of each directory and waits for every answer; returns the first one's stream.
asio::awaitable<std::string> subscribe(RpcSession& session, const std::string& root, std::uint64_t count)
{
    std::string first;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto stream = session.new_id("events");
        session.call(session.new_id("watch"), watch_service, "watch",
                     {{"path", protocol_path(watched_directory(root, i))}, {"stream", stream}});
        if (i == 0)
            first = stream;
    }
    for (std::uint64_t answered = 0; answered < count;) {
        const auto message = co_await session.next();
        if (message.type == "call_result" || message.type == "call_failure") {
            call_result(message);
            ++answered;
        }
    }
    co_return first;
}

} // namespace

void watch_events(const Options& options)
{
    const auto root = options.text("root");
    const auto subscriptions = options.number("subscriptions");
    const auto duration = std::chrono::duration<double>(static_cast<double>(options.number("seconds")));
    const auto server = static_cast<int>(options.number("server-pid"));
    run_session(static_cast<std::uint16_t>(options.number("port")), [&](RpcSession& session) -> asio::awaitable<void> {
        const auto events = co_await subscribe(session, root, subscriptions);
        CreditWindow credit(session, events);
        Changes changes(watched_directory(root, 0));
        const Interval interval;
        const double server_start = process_cpu_seconds(server);
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
        for (std::uint64_t i = 0; i < window; ++i)
            changes.make();
        std::uint64_t delivered = 0;
        while (Clock::now() < deadline) {
            const auto message = co_await session.next();
            if (!message.is("stream_data", events))
                continue;
            credit.consumed();
            ++delivered;
            changes.make();
        }
        const double server_cpu = process_cpu_seconds(server) - server_start;
        print_result({{"events_per_second", static_cast<double>(delivered) / interval.wall()},
                      {"server_cpu_us_per_event", server_cpu / static_cast<double>(delivered) * 1e6},
                      {"client_cores", interval.client_cores()}});
    });
}

void inotify_events(const Options& options)
{
    const auto directory = watched_directory(options.text("root"), 0);
    const auto duration = std::chrono::duration<double>(static_cast<double>(options.number("seconds")));
    const int notifier = ::inotify_init1(IN_CLOEXEC);
    if (notifier < 0 || ::inotify_add_watch(notifier, directory.c_str(), IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                                                         IN_MOVED_FROM | IN_MOVED_TO) < 0)
        throw std::system_error(errno, std::generic_category(), "inotify");
    Changes changes(directory);
    const Interval interval;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
    for (std::uint64_t i = 0; i < window; ++i)
        changes.make();
    std::uint64_t delivered = 0;
    alignas(inotify_event) std::array<char, 65536> buffer;
    while (Clock::now() < deadline) {
        const auto got = ::read(notifier, buffer.data(), buffer.size());
        if (got <= 0)
            throw std::system_error(errno, std::generic_category(), "read inotify");
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
            at += sizeof(inotify_event) + event->len;
            ++delivered;
            changes.make();
        }
    }
    ::close(notifier);
    print_result({{"events_per_second", static_cast<double>(delivered) / interval.wall()},
                  {"client_cores", interval.client_cores()}});
}

} // namespace bench::vendrel
