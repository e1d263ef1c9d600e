#include "util/blocking_lane.hpp"

#include "util/blocking_pool.hpp"

#include <boost/asio/strand.hpp>

namespace vendrel::util {

BlockingLane::BlockingLane(BlockingPool& pool, std::size_t limit) : pool_(pool), limit_(limit) {}

void BlockingLane::execute(UniqueFunction job)
{
    {
        std::lock_guard lock(mutex_);
        if (running_ >= limit_) {
            waiting_.push_back(std::move(job));
            return;
        }
        ++running_;
    }
    start(std::move(job));
}

void BlockingLane::start(UniqueFunction job)
{
    pool_.execute([self = shared_from_this(), job = std::move(job)]() mutable {
        job();
        job = {};
        self->finished();
    });
}

// The thread that ran a job takes the lane's next one, if any, through the pool.
void BlockingLane::finished()
{
    UniqueFunction next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    start(std::move(next));
}

boost::asio::any_io_executor with_blocking_lane(boost::asio::any_io_executor executor)
{
    return LaneExecutor(std::move(executor), std::make_shared<BlockingLane>(BlockingPool::instance()));
}

std::shared_ptr<BlockingLane> lane_of(const boost::asio::any_io_executor& executor)
{
    if (const auto* lane = executor.target<LaneExecutor>())
        return lane->lane();
    if (const auto* strand = executor.target<boost::asio::strand<boost::asio::any_io_executor>>())
        return lane_of(strand->get_inner_executor());
    return nullptr;
}

} // namespace vendrel::util
