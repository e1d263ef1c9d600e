#include "apis/sha1.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

namespace vendrel::apis {
namespace {

// Threads of the blocking pool are not joined before the process exits: one may still be hashing,
// or ending, while the exit runs.
constexpr int thread_count = 4;

void hash_some_bytes()
{
    const std::array<std::uint8_t, 4096> bytes {};
    Sha1 sha1;
    sha1.update(bytes);
    sha1.finish();
}

[[noreturn]] void exit_while_threads_hash()
{
    std::latch hashing(thread_count);
    for (int i = 0; i < thread_count; ++i) {
        std::thread([&hashing] {
            hash_some_bytes();
            hashing.count_down();
            for (;;) {
                hash_some_bytes();
            }
        }).detach();
    }
    hashing.wait();
    std::exit(0);
}

std::atomic<bool> exiting = false;
std::vector<std::thread> ending_threads;

// The threads end while the process exits, after whatever the library registered to run at exit:
// exit handlers run in the reverse order of their registration, and this one comes first.
[[noreturn]] void exit_while_threads_end()
{
    std::atexit([] {
        exiting = true;
        for (std::thread& thread : ending_threads) {
            thread.join();
        }
    });
    std::latch hashed(thread_count);
    for (int i = 0; i < thread_count; ++i) {
        ending_threads.emplace_back([&hashed] {
            hash_some_bytes();
            hashed.count_down();
            while (!exiting) {
                std::this_thread::yield();
            }
        });
    }
    hashed.wait();
    std::exit(0);
}

TEST(Sha1Test, DigestsWhatItIsFed)
{
    Sha1 sha1;
    const std::string_view text = "abc";
    sha1.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    const Sha1Digest expected {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                               0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
    EXPECT_EQ(sha1.finish(), expected);
}

// Each run is a process of its own, started afresh, so that the library is first used there.
// A sanitizer's leak check fails the run with its own exit status.
TEST(Sha1DeathTest, TheProcessExitsCleanlyWhileThreadsHash)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int run = 0; run < 3; ++run) {
        EXPECT_EXIT(exit_while_threads_hash(), testing::ExitedWithCode(0), "") << "run " << run;
    }
}

TEST(Sha1DeathTest, ThreadsEndingWhileTheProcessExitsLeaveNothingBehind)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_threads_end(), testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace vendrel::apis
