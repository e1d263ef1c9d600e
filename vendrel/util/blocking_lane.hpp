#pragma once

#include "util/unique_function.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vendrel::util {

class BlockingPool;

// The blocking jobs of one client: at most `limit` of them hold threads at once, the others wait
// their turn in arrival order. A client that floods the daemon with slow calls thus holds a
// bounded share of the threads, and the jobs of every other client still find threads. The lane
// is also the client whose turns its jobs take on the processors (processor_share.hpp).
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

namespace detail {

// What every copy of one LaneExecutor shares.
struct LaneBinding {
    LaneBinding(boost::asio::any_io_executor executor, std::shared_ptr<BlockingLane> blocking_lane)
        : inner(std::move(executor)), lane(std::move(blocking_lane))
    {
    }

    // Copies that track work come and go; while there is one, the inner executor's context
    // counts one unit of outstanding work for all of them.
    void add_tracking_copy() noexcept;
    void remove_tracking_copy() noexcept;

    const boost::asio::any_io_executor inner;
    const std::shared_ptr<BlockingLane> lane;
    std::atomic<std::size_t> copies{1};
    std::atomic<std::size_t> tracking_copies{0};
    std::mutex work_mutex; // taken only when the count of tracking copies passes zero
    std::optional<boost::asio::any_io_executor> work;
};

} // namespace detail

// Runs everything on its inner executor and names the lane of the blocking jobs that the work
// it runs submits: a connection's tasks run on one, so `run_blocking` finds their lane through
// the executor it resumes them on, also through the strands the tasks are started on.
//
// Small enough to be held inside an any_io_executor without an allocation of its own: the inner
// executor and the lane are shared by every copy, which carries only the properties it was
// required or preferred with and applies them as it hands work on.
class LaneExecutor {
public:
    LaneExecutor(boost::asio::any_io_executor inner, std::shared_ptr<BlockingLane> lane)
        : binding_(new detail::LaneBinding(std::move(inner), std::move(lane)))
    {
    }

    LaneExecutor(const LaneExecutor& other) noexcept : LaneExecutor(other.binding_, other.flags_) {}
    LaneExecutor(LaneExecutor&& other) noexcept
        : binding_(std::exchange(other.binding_, nullptr)), flags_(other.flags_)
    {
    }
    LaneExecutor& operator=(LaneExecutor other) noexcept
    {
        std::swap(binding_, other.binding_);
        std::swap(flags_, other.flags_);
        return *this;
    }
    ~LaneExecutor();

    const std::shared_ptr<BlockingLane>& lane() const noexcept { return binding_->lane; }

    template <class F>
    void execute(F&& function) const
    {
        namespace execution = boost::asio::execution;
        auto executor = has(never) ? boost::asio::require(binding_->inner, execution::blocking.never)
                                   : boost::asio::prefer(binding_->inner, execution::blocking.possibly);
        executor = has(continuation) ? boost::asio::prefer(executor, execution::relationship.continuation)
                                     : boost::asio::prefer(executor, execution::relationship.fork);
        executor.execute(std::forward<F>(function));
    }

    template <class Property>
        requires boost::asio::can_query<const boost::asio::any_io_executor&, Property>::value
    decltype(auto) query(const Property& property) const
    {
        return boost::asio::query(binding_->inner, property);
    }

    LaneExecutor require(boost::asio::execution::blocking_t::never_t) const { return with(never, true); }
    LaneExecutor prefer(boost::asio::execution::blocking_t::possibly_t) const { return with(never, false); }
    LaneExecutor prefer(boost::asio::execution::relationship_t::continuation_t) const
    {
        return with(continuation, true);
    }
    LaneExecutor prefer(boost::asio::execution::relationship_t::fork_t) const { return with(continuation, false); }
    LaneExecutor prefer(boost::asio::execution::outstanding_work_t::tracked_t) const { return with(tracked, true); }
    LaneExecutor prefer(boost::asio::execution::outstanding_work_t::untracked_t) const { return with(tracked, false); }

    friend bool operator==(const LaneExecutor& a, const LaneExecutor& b) noexcept
    {
        return a.binding_ == b.binding_ && a.flags_ == b.flags_;
    }

private:
    enum Flag : unsigned char { never = 1, continuation = 2, tracked = 4 };

    LaneExecutor(detail::LaneBinding* binding, unsigned char flags) noexcept;

    bool has(Flag flag) const noexcept { return (flags_ & flag) != 0; }

    LaneExecutor with(Flag flag, bool set) const noexcept
    {
        return LaneExecutor(binding_, static_cast<unsigned char>(set ? flags_ | flag : flags_ & ~flag));
    }

    detail::LaneBinding* binding_;
    unsigned char flags_ = 0;
};

// `executor` with a lane of its own on the process-wide pool.
boost::asio::any_io_executor with_blocking_lane(boost::asio::any_io_executor executor);

// The lane of the work running on `executor`, looking through strands; null when it has none.
std::shared_ptr<BlockingLane> lane_of(const boost::asio::any_io_executor& executor);

} // namespace vendrel::util
