/*
 * Holds the pending waits of one execution context so that a notification, a cancellation or the
 * context's shutdown settles each wait exactly once. complete and abandon race on claimed_, and
 * only the first caller acts: complete unlinks and resumes, abandon destroys. The service keeps a
 * doubly linked list under its mutex. shutdown detaches every waiter under the mutex, then
 * abandons them after releasing it.
 */
#include "util/async_condition.hpp"

#include <vector>

namespace vendrel::util::detail {

void Waiter::enlist()
{
    service_.add(*this);
}

void Waiter::complete(boost::system::error_code error)
{
    // exchange returns the earlier value, so only the first of complete and abandon gets past this
    // point.
    if (claimed_.exchange(true))
        return;
    service_.remove(*this);
    resume(error);
}

void Waiter::abandon()
{
    if (claimed_.exchange(true))
        return;
    destroy();
}

void WaiterService::add(Waiter& waiter)
{
    std::lock_guard lock(mutex_);
    // After shutdown the waiter stays unlinked, so a later remove on it returns at once.
    if (shut_down_)
        return;
    waiter.next_ = first_;
    if (first_)
        first_->previous_ = &waiter;
    first_ = &waiter;
    waiter.enlisted_ = true;
}

void WaiterService::remove(Waiter& waiter)
{
    std::lock_guard lock(mutex_);
    // shutdown clears enlisted_ on each waiter it detaches, so completing such a waiter unlinks
    // nothing.
    if (!waiter.enlisted_)
        return;
    if (waiter.previous_)
        waiter.previous_->next_ = waiter.next_;
    else
        first_ = waiter.next_;
    if (waiter.next_)
        waiter.next_->previous_ = waiter.previous_;
    waiter.previous_ = waiter.next_ = nullptr;
    waiter.enlisted_ = false;
}

void WaiterService::shutdown()
{
    std::vector<Waiter*> pending;
    {
        std::lock_guard lock(mutex_);
        shut_down_ = true;
        for (Waiter* waiter = first_; waiter; waiter = waiter->next_) {
            waiter->enlisted_ = false;
            pending.push_back(waiter);
        }
        first_ = nullptr;
    }
    // A waiter lives until it is claimed: its handler holds the coroutine that holds it.
    for (Waiter* waiter : pending)
        waiter->abandon();
}

} // namespace vendrel::util::detail
