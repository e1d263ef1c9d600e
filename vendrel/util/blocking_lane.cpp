/*
 * Admits a lane's blocking jobs and shares one binding among LaneExecutor copies. execute runs a
 * job at once while running_ is below limit_, and otherwise queues it. Each finished job hands the
 * next queued one to the pool, so running_ never exceeds limit_. LaneExecutor copies count
 * themselves in a heap LaneBinding, which the last copy deletes. Copies flagged tracked keep one
 * outstanding-work executor alive in the binding. lane_of finds the lane through an executor,
 * looking through strands.
 */
#include "util/blocking_lane.hpp"

#include "util/blocking_pool.hpp"
#include "util/processor_share.hpp"
#include "util/runtime.hpp"

#include <boost/asio/strand.hpp>

namespace vendrel::util {

BlockingLane::BlockingLane(BlockingPool& pool, std::size_t limit) : pool_(pool), limit_(limit) {}

void BlockingLane::execute(UniqueFunction job, const boost::asio::any_io_executor& submitter)
{
    {
        std::lock_guard lock(mutex_);
        // With limit 64 and 64 jobs running, the 65th waits here until a finished job takes it.
        if (running_ >= limit_) {
            waiting_.push_back(std::move(job));
            return;
        }
        ++running_;
    }
    auto counted = in_lane(std::move(job));
    // The job already counts in running_, whichever thread ends up running it.
    if (!detail::run_after_handler(submitter, counted))
        pool_.execute(std::move(counted));
}

// The job, then the lane's next one.
UniqueFunction BlockingLane::in_lane(UniqueFunction job)
{
    return [self = shared_from_this(), job = std::move(job)]() mutable {
        {
            const ProcessorShare::ClientScope client(self.get());
            job();
            // The job's captures are destroyed inside the client scope, before the lane's next job
            // starts.
            job = {};
        }
        self->finished();
    };
}

// The thread that ran a job hands the lane's next one, if any, to the pool.
void BlockingLane::finished()
{
    UniqueFunction next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            // running_ drops only when nothing waits; otherwise the finished job's place passes
            // straight to the next job.
            --running_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    pool_.execute(in_lane(std::move(next)));
}

// Every change of the count that passes zero is followed by a decision under the mutex on the
// count as it then stands, so the last decision matches the last count.
void detail::LaneBinding::add_tracking_copy() noexcept
{
    // Only a change from zero takes the mutex. The count is read again there because a removal may
    // have brought it back to zero.
    if (tracking_copies.fetch_add(1) != 0)
        return;
    std::lock_guard lock(work_mutex);
    if (tracking_copies.load() > 0 && !work)
        work.emplace(boost::asio::prefer(inner, boost::asio::execution::outstanding_work.tracked));
}

void detail::LaneBinding::remove_tracking_copy() noexcept
{
    if (tracking_copies.fetch_sub(1) != 1)
        return;
    std::optional<boost::asio::any_io_executor> finished;
    {
        std::lock_guard lock(work_mutex);
        // The swapped-out executor is destroyed at the end of the function, after the mutex is
        // released.
        if (tracking_copies.load() == 0)
            finished.swap(work);
    }
}

LaneExecutor::LaneExecutor(detail::LaneBinding* binding, unsigned char flags) noexcept
    : binding_(binding), flags_(flags)
{
    binding_->copies.fetch_add(1, std::memory_order_relaxed);
    if (has(tracked))
        binding_->add_tracking_copy();
}

LaneExecutor::~LaneExecutor()
{
    if (!binding_)
        return;
    if (has(tracked))
        binding_->remove_tracking_copy();
    // acq_rel lets the copy that deletes the binding see every other copy's use of it.
    if (binding_->copies.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete binding_;
}

boost::asio::any_io_executor with_blocking_lane(boost::asio::any_io_executor executor)
{
    return LaneExecutor(std::move(executor), std::make_shared<BlockingLane>(BlockingPool::instance()));
}

std::shared_ptr<BlockingLane> lane_of(const boost::asio::any_io_executor& executor)
{
    if (const auto* lane = executor.target<LaneExecutor>())
        return lane->lane();
    // Recurses, so nested strands are unwrapped one at a time.
    if (const auto* strand = executor.target<boost::asio::strand<boost::asio::any_io_executor>>())
        return lane_of(strand->get_inner_executor());
    return nullptr;
}

} // namespace vendrel::util
