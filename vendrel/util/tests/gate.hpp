#pragma once

#include "util/blocking_pool.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace vendrel::util::test_support {

// Polls `condition` for up to the tests' wait bound.
inline bool wait_for(const std::function<bool()>& condition)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + test_bounds::wait_bound;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return condition();
}

// Jobs that wait for `release` and record how many of them ran at once.
struct Gate {
    std::atomic<bool> release{false};
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> finished{0};

    void pass()
    {
        using namespace std::chrono_literals;
        const int now = ++running;
        for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
        }
        while (!release)
            std::this_thread::sleep_for(1ms);
        --running;
        ++finished;
    }

    bool wait_finished(int count)
    {
        return wait_for([&] { return finished == count; });
    }
};

// A task that passes `gate` as a blocking job.
inline boost::asio::awaitable<void> pass_gate(std::shared_ptr<Gate> gate)
{
    auto job = [gate] { gate->pass(); };
    co_await run_blocking(std::move(job));
}

} // namespace vendrel::util::test_support
