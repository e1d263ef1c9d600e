#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "exec/process_executor.hpp"
#include "exec_test_support.hpp"

namespace vendrel::exec {
namespace {

using namespace test_support;

struct EndCase {
    bool terminal;
    const char* action; // "kill", "interrupt" or "exit"
};

class ChildEnd : public ::testing::TestWithParam<EndCase> { };

TEST_P(ChildEnd, StatusTellsHowTheChildEnded)
{
    const auto [terminal, action] = GetParam();
    const auto program = std::string(action) == "exit" ? command("/bin/sh", {"-c", "exit 3"})
                                                       : command("/bin/sleep", {"30"});
    const auto status
        = run([](bool terminal, std::string action, Command program) -> asio::awaitable<ExitStatus> {
              auto handles = co_await start(program, terminal);
              if (action == "kill") co_await handles.child->kill();
              if (action == "interrupt") co_await handles.child->interrupt();
              co_return co_await handles.child->wait();
          }(terminal, action, program));
    EXPECT_EQ(status.code, std::string(action) == "exit" ? std::optional<int>(3) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildEnd,
    ::testing::Values(EndCase{false, "exit"}, EndCase{false, "kill"}, EndCase{false, "interrupt"},
        EndCase{true, "exit"}, EndCase{true, "kill"}, EndCase{true, "interrupt"}));

// Killing a pipes child waits for its end, and a later kill, after it has been
// collected, must not signal whatever process got its number since.
TEST(ChildProcess, KillOfAnEndedChildSendsNothing)
{
    const auto status = run([](Command sleep) -> asio::awaitable<ExitStatus> {
        auto handles = co_await ProcessExecutor().spawn(sleep);
        co_await handles.child->kill();
        co_await handles.child->kill();
        co_await handles.child->interrupt();
        co_return co_await handles.child->wait();
    }(command("/bin/sleep", {"30"})));
    EXPECT_EQ(status.code, std::nullopt);
}

// The end of a child that is over before anybody waits is still reported.
TEST(ChildProcess, WaitStartedAfterTheEndGetsTheStatus)
{
    const auto status = run([](Command program) -> asio::awaitable<ExitStatus> {
        auto handles = co_await ProcessExecutor().spawn(program);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(handles.pid), &info, WEXITED | WNOWAIT); // ended, not collected
        co_return co_await handles.child->wait();
    }(command("/bin/sh", {"-c", "exit 5"})));
    EXPECT_EQ(status.code, 5);
}

// A wait given up while the child runs leaves its end to the next wait.
TEST(ChildProcess, CancelledWaitLeavesTheEndToTheNextWait)
{
    const auto status = run([](Command sleep) -> asio::awaitable<ExitStatus> {
        using namespace asio::experimental::awaitable_operators;
        auto handles = co_await ProcessExecutor().spawn(sleep);
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
        const auto first = co_await (handles.child->wait() || timer.async_wait(asio::use_awaitable));
        EXPECT_EQ(first.index(), 1U);
        co_await handles.child->kill();
        co_return co_await handles.child->wait();
    }(command("/bin/sleep", {"30"})));
    EXPECT_EQ(status.code, std::nullopt);
}

TEST(ChildProcess, ChildNobodyWaitsForIsCollected)
{
    for (const bool terminal : {false, true}) {
        const pid_t pid = run([](bool terminal, Command program) -> asio::awaitable<pid_t> {
            auto handles = co_await start(program, terminal);
            co_return handles.pid; // every handle released without waiting
        }(terminal, command("/bin/true")));
        EXPECT_TRUE(disappears(pid)) << "terminal " << terminal;
    }
}

TEST(ChildProcess, ReleasedHandleLeavesTheChildRunning)
{
    const pid_t pid = run([](Command sleep) -> asio::awaitable<pid_t> {
        auto handles = co_await ProcessExecutor().spawn(sleep);
        co_return handles.pid;
    }(command("/bin/sleep", {"30"})));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(process_exists(pid));
    ::kill(pid, SIGKILL);
    EXPECT_TRUE(disappears(pid));
}

std::size_t open_descriptors()
{
    return static_cast<std::size_t>(std::distance(
        std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// The number of open descriptors once it has stayed the same for a tenth of a second: threads of
// the runtime may let go of what they kept for an earlier child just after its end is known.
std::size_t steady_descriptors()
{
    auto count = open_descriptors();
    for (int same = 0; same < 10; ++same) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const auto now = open_descriptors(); now != count) {
            count = now;
            same = -1;
        }
    }
    return count;
}

// Waits up to the wait bound for the number of open descriptors to be `expected`; returns the last.
std::size_t settled_descriptors(std::size_t expected)
{
    auto count = open_descriptors();
    const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = open_descriptors();
    }
    return count;
}

// A client that vanishes leaves its running child to nobody: nothing may stay open for it, and
// it is still collected when it ends.
TEST(ChildProcess, ReleasedHandleOfARunningChildKeepsNoDescriptor)
{
    for (const bool terminal : {false, true}) {
        run([](bool terminal) -> asio::awaitable<int> { // whatever a first start sets up, once
            auto handles = co_await start(command("/bin/true"), terminal);
            co_await handles.child->wait();
            co_return 0;
        }(terminal));
        const auto before = steady_descriptors();
        const pid_t pid = run([](bool terminal, Command sleep) -> asio::awaitable<pid_t> {
            auto handles = co_await start(sleep, terminal);
            co_return handles.pid;
        }(terminal, command("/bin/sleep", {"30"})));
        EXPECT_EQ(settled_descriptors(before), before) << "terminal " << terminal;
        EXPECT_TRUE(process_exists(pid));
        ::kill(pid, SIGKILL);
        EXPECT_TRUE(disappears(pid)) << "terminal " << terminal;
    }
}

} // namespace
} // namespace vendrel::exec
