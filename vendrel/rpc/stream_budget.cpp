/*
 * Keeps a mutex-guarded permit count that add raises and take or try_take lower, and changed_
 * wakes waiting takers after add or terminate. Once terminated, every take fails even while
 * permits remain.
 */
#include "rpc/stream_budget.hpp"

#include <limits>

namespace vendrel::rpc {

void StreamBudget::add(std::uint32_t count)
{
    {
        std::lock_guard lock(mutex_);
        // Saturates at the uint64 maximum: with permits_ at max - 3, adding 10 adds only 3.
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - permits_;
        permits_ += count < room ? count : room;
    }
    changed_.notify_all();
}

boost::asio::awaitable<bool> StreamBudget::take()
{
    std::unique_lock lock(mutex_);
    while (!terminated_ && permits_ == 0) {
        co_await changed_.wait(lock);
        // The wait returns with the lock released, so it is taken again before the loop checks.
        lock.lock();
    }
    if (terminated_)
        co_return false;
    --permits_;
    co_return true;
}

bool StreamBudget::try_take()
{
    std::lock_guard lock(mutex_);
    if (terminated_ || permits_ == 0)
        return false;
    --permits_;
    return true;
}

void StreamBudget::terminate()
{
    {
        std::lock_guard lock(mutex_);
        terminated_ = true;
    }
    changed_.notify_all();
}

std::uint64_t StreamBudget::available() const
{
    std::lock_guard lock(mutex_);
    return permits_;
}

} // namespace vendrel::rpc
