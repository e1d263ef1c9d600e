#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec/child_start.hpp"
#include "exec/os_error.hpp"
#include "exec_test_support.hpp"

namespace vendrel::exec {
namespace {

using namespace test_support;

// Waits for a child started here and returns its exit code (-1 when a signal ended it).
int exit_code_of(StartedChild child)
{
    close(child.take_pidfd());
    int status = 0;
    while (waitpid(child.pid(), &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every child runs on the stack of the thread that starts it and shares the daemon's memory until
// it executes its program: children started from many threads at once must each run their own.
TEST(ChildStart, ChildrenStartedFromManyThreadsAtOnceRunTheirOwnPrograms)
{
    constexpr int threads = 8;
    constexpr int starts_per_thread = 10;
    std::vector<std::vector<int>> codes(threads);
    std::vector<std::thread> starters;
    for (int thread = 0; thread < threads; ++thread) {
        starters.emplace_back([thread, &codes] {
            for (int start = 0; start < starts_per_thread; ++start) {
                const int code = thread * starts_per_thread + start;
                const LaunchPlan plan(
                    command("/bin/sh", {"-c", "exit " + std::to_string(code)}), LaunchPlan::Kind::Pipes);
                codes[thread].push_back(exit_code_of(start_child(plan, {})));
            }
        });
    }
    for (auto& starter : starters) starter.join();
    for (int thread = 0; thread < threads; ++thread) {
        for (int start = 0; start < starts_per_thread; ++start)
            EXPECT_EQ(codes[thread][start], thread * starts_per_thread + start);
    }
}

TEST(ChildStart, AChildThatCannotRunItsProgramReportsWhy)
{
    const LaunchPlan plan(command("/nonexistent/program"), LaunchPlan::Kind::Pipes);
    try {
        start_child(plan, {});
        FAIL() << "the start succeeded";
    } catch (const OsError& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

// A call that goes away while its child starts never takes the child over; the child must still
// be collected once it ends, not left a zombie.
TEST(ChildStart, AStartedChildNobodyTakesOverIsCollected)
{
    const LaunchPlan plan(command("/bin/true"), LaunchPlan::Kind::Pipes);
    pid_t pid = 0;
    {
        const StartedChild child = start_child(plan, {});
        pid = child.pid();
    }
    EXPECT_TRUE(disappears(pid));
}

} // namespace
} // namespace vendrel::exec
