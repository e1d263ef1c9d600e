#include "util/processor_share.hpp"

#include "util/runtime.hpp"

#include <algorithm>

namespace vendrel::util {

namespace {

thread_local const void* current_client = nullptr;

} // namespace

ProcessorShare::ClientScope::ClientScope(const void* client) : outer_(current_client)
{
    current_client = client;
}

ProcessorShare::ClientScope::~ClientScope()
{
    current_client = outer_;
}

ProcessorShare::ProcessorShare(std::size_t processors) : free_(std::max<std::size_t>(processors, 1)) {}

ProcessorShare& ProcessorShare::instance()
{
    // Never destroyed: blocking jobs still running at exit may hold turns.
    static auto* share = new ProcessorShare(Runtime::usable_processors());
    return *share;
}

bool ProcessorShare::take(const std::stop_token& stop)
{
    const void* client = current_client;
    std::unique_lock lock(mutex_);
    if (free_ > 0) {
        --free_;
        return true;
    }
    Waiter waiter;
    auto& queue = waiting_[client];
    if (queue.empty())
        rotation_.push_back(client);
    queue.push_back(&waiter);
    if (waiter.given.wait(lock, stop, [&] { return waiter.turn; }))
        return true;
    leave_queue(client, waiter);
    return false;
}

void ProcessorShare::give_back()
{
    std::lock_guard lock(mutex_);
    hand_on();
}

std::size_t ProcessorShare::waiters()
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& [client, queue] : waiting_)
        count += queue.size();
    return count;
}

// Under the mutex. A turn is free only while nobody waits: it goes to the first waiter of the client whose turn
// it is, and that client goes to the back of the rotation if it has more waiters.
void ProcessorShare::hand_on()
{
    if (rotation_.empty()) {
        ++free_;
        return;
    }
    const void* client = rotation_.front();
    rotation_.pop_front();
    auto found = waiting_.find(client);
    Waiter* next = found->second.front();
    found->second.pop_front();
    if (found->second.empty())
        waiting_.erase(found);
    else
        rotation_.push_back(client);
    next->turn = true;
    // Under the lock: the waiter, on its thread's stack, cannot leave before it is notified.
    next->given.notify_one();
}

void ProcessorShare::leave_queue(const void* client, Waiter& waiter)
{
    auto found = waiting_.find(client);
    std::erase(found->second, &waiter);
    if (!found->second.empty())
        return;
    waiting_.erase(found);
    std::erase(rotation_, client);
}

ProcessorTurns::ProcessorTurns(std::stop_token stop, ProcessorShare& share, std::chrono::milliseconds slice)
    : stop_(std::move(stop)), share_(share), slice_(slice)
{
}

ProcessorTurns::~ProcessorTurns()
{
    if (holding_)
        share_.give_back();
}

bool ProcessorTurns::next()
{
    if (stop_.stop_requested())
        return false;
    const auto now = std::chrono::steady_clock::now();
    if (holding_ && now - taken_ < slice_)
        return true;
    if (holding_ && share_.waiters() == 0) {
        taken_ = now;
        return true;
    }
    if (holding_) {
        share_.give_back();
        holding_ = false;
    }
    if (!share_.take(stop_))
        return false;
    holding_ = true;
    taken_ = std::chrono::steady_clock::now();
    return true;
}

} // namespace vendrel::util
