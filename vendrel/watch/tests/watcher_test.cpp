/*
 * Exercises Watcher against the real file system: each test changes fresh temporary directories
 * and reads what its subscriptions receive. The fixture runs the io_context on two threads kept
 * alive by a work guard. Helpers block the test thread on a coroutine spawned onto that context,
 * bounded by test_bounds::wait_bound. Absence is checked by writing a sentinel file last and
 * collecting events up to it, which relies on each queue receiving events in the order the
 * notifier reports them.
 */
#include "watch/watcher.hpp"

#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

namespace vendrel::watch {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

WatchEvent dirty(const fs::path& path)
{
    return {WatchEvent::Kind::Dirty, path};
}
WatchEvent deleted(const fs::path& path)
{
    return {WatchEvent::Kind::Deleted, path};
}

void write_file(const fs::path& path, const char* text = "")
{
    // Creates the file or truncates an existing one before writing the text.
    std::ofstream(path) << text;
}

// Removes the directory and creates it again, over and over; it is there at the end.
void replace_repeatedly(const fs::path& dir)
{
    for (int round = 0; round < 2000; ++round) {
        fs::remove(dir);
        fs::create_directory(dir);
    }
}

fs::path make_temp_dir()
{
    std::string pattern = (fs::temp_directory_path() / "watcher-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern's own buffer; canonical resolves any link in the
    // temporary path, since watched paths and their events are canonical.
    return fs::canonical(mkdtemp(pattern.data()));
}

bool mentions(const std::vector<WatchEvent>& events, const fs::path& path)
{
    return std::any_of(events.begin(), events.end(), [&](const WatchEvent& e) { return e.path == path; });
}

bool contains(const std::vector<WatchEvent>& events, const WatchEvent& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

class WatcherTest : public ::testing::Test {
protected:
    WatcherTest()
    {
        // Started in the body, after every member including the work guard exists; the guard keeps
        // run() from returning while no work is queued.
        for (auto& thread : threads_)
            thread = std::thread([this] { context_.run(); });
        watcher_ = Watcher::create(context_.get_executor(), {});
    }

    ~WatcherTest() override
    {
        // The watcher is released while the context still runs; stop then ends run() on both
        // threads, and the directories are removed only after joining.
        watcher_.reset();
        work_.reset();
        context_.stop();
        for (auto& thread : threads_)
            thread.join();
        fs::remove_all(root_);
        fs::remove_all(outside_);
    }

    Subscription watch(const fs::path& path, WatchMode mode) { return watcher_->watch(path, mode); }

    // The next event, or nullopt when none comes in time or the subscription has ended.
    std::optional<WatchEvent> next(Subscription& subscription)
    {
        auto receive = [&]() -> asio::awaitable<std::optional<WatchEvent>> {
            asio::steady_timer timer(co_await asio::this_coro::executor, test_bounds::wait_bound);
            // The || operator yields a variant whose index 0 is the subscription's result and
            // cancels the slower side; nullopt at index 0 means the subscription ended.
            auto outcome = co_await (subscription.next() || timer.async_wait(asio::use_awaitable));
            if (outcome.index() == 0)
                co_return std::get<0>(outcome);
            co_return std::nullopt;
        };
        // use_future makes get() block the test thread until the coroutine finishes on a fixture
        // thread.
        return asio::co_spawn(context_, receive(), asio::use_future).get();
    }

    // Every event up to and including `wanted`; a test failure when it does not come.
    std::vector<WatchEvent> until(Subscription& subscription, const WatchEvent& wanted)
    {
        std::vector<WatchEvent> seen;
        // Stops at the first nullopt, from either a timeout or an ended subscription.
        while (auto event = next(subscription)) {
            seen.push_back(*event);
            if (*event == wanted)
                return seen;
        }
        ADD_FAILURE() << "never received " << wanted;
        return seen;
    }

    // Events up to a sentinel file created last: anything not among them was never reported.
    std::vector<WatchEvent> until_sentinel(Subscription& subscription, const fs::path& dir)
    {
        write_file(dir / "sentinel");
        return until(subscription, dirty(dir / "sentinel"));
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(context_);
    std::thread threads_[2];
    std::shared_ptr<Watcher> watcher_;
    const fs::path root_ = make_temp_dir();
    const fs::path outside_ = make_temp_dir();
};

TEST_F(WatcherTest, FlatWatchReportsDirectEntriesOnly)
{
    auto subscription = watch(root_, WatchMode::Flat);
    write_file(root_ / "file");
    until(subscription, dirty(root_ / "file"));

    fs::create_directory(root_ / "dir");
    write_file(root_ / "dir" / "nested");
    // A Flat watch at root_ reports the new subdirectory itself but nothing inside it.
    const auto seen = until_sentinel(subscription, root_);
    EXPECT_TRUE(contains(seen, dirty(root_ / "dir")));
    EXPECT_FALSE(mentions(seen, root_ / "dir" / "nested"));

    fs::remove(root_ / "file");
    until(subscription, deleted(root_ / "file"));
}

TEST_F(WatcherTest, RecursiveWatchReportsEveryDepth)
{
    auto subscription = watch(root_, WatchMode::Recursive);
    fs::create_directories(root_ / "a" / "b" / "c");
    write_file(root_ / "a" / "b" / "c" / "deep");
    until(subscription, dirty(root_ / "a" / "b" / "c" / "deep"));
    // Rewriting an existing file is reported too, not only its creation.
    write_file(root_ / "a" / "b" / "c" / "deep", "changed");
    until(subscription, dirty(root_ / "a" / "b" / "c" / "deep"));
}

TEST_F(WatcherTest, RecursiveWatchReportsEntriesMadeBeforeTheirDirectoryWasWatched)
{
    auto subscription = watch(root_, WatchMode::Recursive);
    fs::create_directories(outside_ / "tree" / "a" / "b");
    write_file(outside_ / "tree" / "a" / "b" / "file");
    // The tree is complete before it enters the watched directory, so its nested file must still
    // be reported though it was never written under a watch.
    fs::rename(outside_ / "tree", root_ / "tree");
    until(subscription, dirty(root_ / "tree" / "a" / "b" / "file"));

    // The moved-in tree is watched too.
    write_file(root_ / "tree" / "a" / "b" / "later");
    until(subscription, dirty(root_ / "tree" / "a" / "b" / "later"));
}

TEST_F(WatcherTest, DirectoryMovedOutOfRecursiveWatchIsForgotten)
{
    fs::create_directories(root_ / "a" / "sub");
    auto subscription = watch(root_, WatchMode::Recursive);
    fs::rename(root_ / "a", outside_ / "a");
    // Waiting for the Deleted event makes sure the move was routed before writing into the moved
    // tree.
    until(subscription, deleted(root_ / "a"));
    write_file(outside_ / "a" / "sub" / "file");
    const auto seen = until_sentinel(subscription, root_);
    EXPECT_FALSE(mentions(seen, root_ / "a" / "sub" / "file"));
}

TEST_F(WatcherTest, RenameReportsOldNameDeletedAndNewNameDirty)
{
    write_file(root_ / "old");
    auto subscription = watch(root_, WatchMode::Flat);
    // The kind is decided at routing by whether the path exists, so the old name arrives as
    // Deleted and the new one as Dirty.
    fs::rename(root_ / "old", root_ / "new");
    const auto seen = until(subscription, dirty(root_ / "new"));
    EXPECT_TRUE(contains(seen, deleted(root_ / "old")));
}

TEST_F(WatcherTest, ReadingAFileReportsNothing)
{
    write_file(root_ / "file", "content");
    auto subscription = watch(root_, WatchMode::Flat);
    std::string content;
    std::ifstream(root_ / "file") >> content;
    const auto seen = until_sentinel(subscription, root_);
    EXPECT_FALSE(mentions(seen, root_ / "file"));
}

TEST_F(WatcherTest, SubscriptionsOfOnePathEachReceiveUntilReleased)
{
    // Held in an optional so reset() destroys the first subscription mid-test; the second keeps
    // its own entry and still receives.
    auto first = std::make_optional(watch(root_, WatchMode::Flat));
    auto second = watch(root_, WatchMode::Flat);
    write_file(root_ / "file");
    until(*first, dirty(root_ / "file"));
    until(second, dirty(root_ / "file"));

    first.reset();
    write_file(root_ / "other");
    until(second, dirty(root_ / "other"));
}

TEST_F(WatcherTest, RecursiveAfterFlatDeepensTheSharedWatch)
{
    fs::create_directory(root_ / "sub");
    auto flat = watch(root_, WatchMode::Flat);
    // The Recursive request on a Flat-watched path makes cover renew the kernel watch; the Flat
    // subscriber still sees no nested events because the table filters by mode.
    auto recursive = watch(root_, WatchMode::Recursive);
    write_file(root_ / "sub" / "file");
    until(recursive, dirty(root_ / "sub" / "file"));
    EXPECT_FALSE(mentions(until_sentinel(flat, root_), root_ / "sub" / "file"));
}

TEST_F(WatcherTest, EventsReachOnlyTheSubscriptionsCoveringTheirPath)
{
    const fs::path a = root_ / "a";
    fs::create_directories(a / "b");
    fs::create_directory(root_ / "ab");
    auto everything = watch(root_, WatchMode::Recursive);
    auto a_flat = watch(a, WatchMode::Flat);
    auto ab_flat = watch(root_ / "ab", WatchMode::Flat);
    auto b_one = watch(a / "b", WatchMode::One);

    write_file(a / "b" / "file");
    // Waiting here first means the file event was routed before the permission change, so it would
    // precede dirty(a / "b") in any queue that got it.
    until(everything, dirty(a / "b" / "file"));
    // Changing the mode of a/b is a change to a/b itself, the event a One watch of it can receive.
    fs::permissions(a / "b", fs::perms::owner_all);
    EXPECT_FALSE(mentions(until(b_one, dirty(a / "b")), a / "b" / "file"));
    const auto seen = until_sentinel(a_flat, a);
    EXPECT_TRUE(contains(seen, dirty(a / "b")));
    EXPECT_FALSE(mentions(seen, a / "b" / "file"));
    // Only the sentinel reaches root_/ab: events under root_/a never match it, though the names
    // share a prefix.
    EXPECT_EQ(until_sentinel(ab_flat, root_ / "ab"), std::vector{dirty(root_ / "ab" / "sentinel")});
}

TEST_F(WatcherTest, MissingPathIsWaitedForThroughItsAncestors)
{
    const fs::path target = root_ / "a" / "b" / "c";
    auto subscription = watch(target, WatchMode::Flat);
    // A missing path is kept as given, not canonicalised.
    EXPECT_EQ(subscription.path(), target);

    fs::create_directory(root_ / "a");
    fs::create_directory(root_ / "a" / "b");
    write_file(target);
    // next rather than until: the found event must be the very first, since ancestor events go to
    // the wait's own sending end.
    EXPECT_EQ(next(subscription), dirty(target));

    write_file(target, "changed");
    until(subscription, dirty(target));
}

TEST_F(WatcherTest, MissingTreeCreatedAtOnceIsFound)
{
    const fs::path target = root_ / "a" / "b" / "c";
    auto subscription = watch(target, WatchMode::Recursive);
    // The whole chain appears in one call, possibly before the wait moves its watch down; the wait
    // must still find the target.
    fs::create_directories(target);
    EXPECT_EQ(next(subscription), dirty(target));
    write_file(target / "file");
    until(subscription, dirty(target / "file"));
}

TEST_F(WatcherTest, SymbolicLinkToDirectoryReportsCanonicalPaths)
{
    fs::create_directory(root_ / "real");
    fs::create_directory_symlink(root_ / "real", root_ / "link");
    auto subscription = watch(root_ / "link", WatchMode::Flat);
    // The subscription reports the resolved directory, and events written through the link carry
    // real paths.
    EXPECT_EQ(subscription.path(), root_ / "real");
    write_file(root_ / "link" / "file");
    until(subscription, dirty(root_ / "real" / "file"));
}

TEST_F(WatcherTest, DeletedAndRecreatedDirectoryCanBeWatchedAgain)
{
    const fs::path dir = root_ / "dir";
    fs::create_directory(dir);
    // before still holds a watch of the deleted directory; the second watch must not rely on that
    // stale one.
    auto before = watch(dir, WatchMode::Flat);
    fs::remove(dir);
    fs::create_directory(dir);
    auto after = watch(dir, WatchMode::Flat);
    write_file(dir / "file");
    until(after, dirty(dir / "file"));
}

// A wait that finds a directory may try to watch it just when it is gone again.
TEST_F(WatcherTest, WaitSurvivesItsAncestorReplacedOverAndOver)
{
    const fs::path ancestor = root_ / "mm";
    const fs::path target = ancestor / "a";
    fs::create_directory(ancestor);
    auto subscription = watch(target, WatchMode::Flat);
    replace_repeatedly(ancestor);
    fs::create_directory(target);
    EXPECT_EQ(next(subscription), dirty(target));
}

TEST_F(WatcherTest, WaitSurvivesItsTargetComingAndGoing)
{
    const fs::path target = root_ / "a";
    auto subscription = watch(target, WatchMode::Flat);
    fs::create_directory(target);
    // Ends with the directory present, so one Dirty event for it must still arrive.
    replace_repeatedly(target);
    EXPECT_EQ(next(subscription), dirty(target));
}

TEST_F(WatcherTest, ReleasingAWaitingSubscriptionLeavesNothingBehind)
{
    // The Subscription is a temporary destroyed at the end of this statement, which runs its
    // lifetime's clean-ups.
    watch(root_ / "a" / "b", WatchMode::Flat);
    // The waiting task and every clean-up held the watcher; the fixture's reference is left alone.
    const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
    // The waiting task and clean-ups finish on fixture threads after a delay, so the count is
    // polled up to the bound.
    while (watcher_.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_EQ(watcher_.use_count(), 1);
}

// Changes that arrive while the test tears the runtime down must not reach it.
TEST_F(WatcherTest, WaitOutlivingItsRuntimeIsHarmless)
{
    auto waiting = watch(root_ / "a" / "b", WatchMode::Flat);
    // The creation wakes the wait as the body ends; waiting is released at the closing brace, then
    // the fixture stops the context.
    fs::create_directory(root_ / "a");
}

} // namespace
} // namespace vendrel::watch
