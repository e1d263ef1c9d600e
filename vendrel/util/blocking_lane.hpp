#pragma once

#include "util/unique_function.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace vendrel::util {

class BlockingPool;

// The blocking jobs of one client: at most `limit` of them hold threads at once, the others wait
// their turn in arrival order. A client that floods the daemon with slow calls thus holds a
// bounded share of the threads, and the jobs of every other client still find threads.
//
// A job whose turn comes at once runs on the runtime worker that asked for it, right after the
// asking handler (detail::run_after_handler), when it was asked from one; otherwise, and when
// its turn comes later, on the pool.
class BlockingLane : public std::enable_shared_from_this<BlockingLane> {
public:
    static constexpr std::size_t default_limit = 64;

    explicit BlockingLane(BlockingPool& pool, std::size_t limit = default_limit);

    BlockingLane(const BlockingLane&) = delete;
    BlockingLane& operator=(const BlockingLane&) = delete;

    // `submitter`: the executor of the task that asks for the job, if any.
    void execute(UniqueFunction job, const boost::asio::any_io_executor& submitter = {});

private:
    UniqueFunction in_lane(UniqueFunction job);
    void finished();

    BlockingPool& pool_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<UniqueFunction> waiting_;
};

// Runs everything on its inner executor and names the lane of the blocking jobs that the work
// it runs submits: a connection's tasks run on one, so `run_blocking` finds their lane through
// the executor it resumes them on, also through the strands the tasks are started on.
class LaneExecutor {
public:
    LaneExecutor(boost::asio::any_io_executor inner, std::shared_ptr<BlockingLane> lane)
        : inner_(std::move(inner)), lane_(std::move(lane))
    {
    }

    const std::shared_ptr<BlockingLane>& lane() const noexcept { return lane_; }

    template <class F>
    void execute(F&& function) const
    {
        inner_.execute(std::forward<F>(function));
    }

    template <class Property>
        requires boost::asio::can_query<const boost::asio::any_io_executor&, Property>::value
    decltype(auto) query(const Property& property) const
    {
        return boost::asio::query(inner_, property);
    }

    template <class Property>
        requires boost::asio::can_require<const boost::asio::any_io_executor&, Property>::value
    LaneExecutor require(const Property& property) const
    {
        return LaneExecutor(boost::asio::require(inner_, property), lane_);
    }

    template <class Property>
        requires boost::asio::can_prefer<const boost::asio::any_io_executor&, Property>::value
    LaneExecutor prefer(const Property& property) const
    {
        return LaneExecutor(boost::asio::prefer(inner_, property), lane_);
    }

    friend bool operator==(const LaneExecutor& a, const LaneExecutor& b) noexcept
    {
        return a.inner_ == b.inner_ && a.lane_ == b.lane_;
    }

private:
    boost::asio::any_io_executor inner_;
    std::shared_ptr<BlockingLane> lane_;
};

// `executor` with a lane of its own on the process-wide pool.
boost::asio::any_io_executor with_blocking_lane(boost::asio::any_io_executor executor);

// The lane of the work running on `executor`, looking through strands; null when it has none.
std::shared_ptr<BlockingLane> lane_of(const boost::asio::any_io_executor& executor);

} // namespace vendrel::util
