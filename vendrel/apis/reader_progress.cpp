/*
 * Waits until a caller-supplied progress counter stops changing, polling it once a second.
 */
#include "apis/reader_progress.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace vendrel::apis {

namespace {

constexpr std::chrono::seconds check_interval{1};

} // namespace

boost::asio::awaitable<void> until_stalled(std::function<std::uint64_t()> progress)
{
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    auto last = progress();
    // The deadline restarts at each observed change, so the wait ends about stall_limit (30 s)
    // after the last change seen. Because polling is once a second, it may end up to a second
    // later than that.
    auto deadline = std::chrono::steady_clock::now() + stall_limit;
    while (std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(check_interval);
        co_await timer.async_wait(boost::asio::use_awaitable);
        if (const auto now = progress(); now != last) {
            last = now;
            deadline = std::chrono::steady_clock::now() + stall_limit;
        }
    }
}

} // namespace vendrel::apis
