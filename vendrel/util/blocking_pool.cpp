#include "util/blocking_pool.hpp"

#include "logging/panic_hook.hpp"
#include "util/blocking_lane.hpp"
#include "util/runtime.hpp"

#include <thread>

namespace vendrel::util {

// Shared with the threads, which may outlive the pool object when a shutdown gives up on them.
struct BlockingPool::State {
    const std::size_t max_threads;
    const std::chrono::milliseconds keep_alive;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<UniqueFunction> jobs;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>(max_threads, keep_alive))
{
}

BlockingPool::~BlockingPool()
{
    shutdown(std::chrono::milliseconds::zero());
}

BlockingPool& BlockingPool::instance()
{
    // Never destroyed: threads still blocked at exit must not find it gone.
    static auto* pool = new BlockingPool();
    return *pool;
}

void BlockingPool::execute(UniqueFunction job)
{
    std::unique_lock lock(state_->mutex);
    if (state_->stopping)
        return;
    state_->jobs.push_back(std::move(job));
    // Idle threads may not have woken for earlier jobs yet: each queued job needs one of its own.
    if (state_->jobs.size() <= state_->idle || state_->threads >= state_->max_threads) {
        lock.unlock();
        state_->work_ready.notify_one();
        return;
    }
    ++state_->threads;
    lock.unlock();
    std::thread([state = state_] {
        logging::set_thread_name("vendrel-blocking");
        std::unique_lock lock(state->mutex);
        for (;;) {
            if (state->jobs.empty() && !state->stopping) {
                ++state->idle;
                const bool woken = state->work_ready.wait_for(lock, state->keep_alive, [&] {
                    return !state->jobs.empty() || state->stopping;
                });
                --state->idle;
                if (!woken)
                    break;
            }
            if (state->stopping)
                break;
            auto job = std::move(state->jobs.front());
            state->jobs.pop_front();
            lock.unlock();
            job();
            job = {};
            lock.lock();
        }
        if (--state->threads == 0)
            state->all_done.notify_all();
    }).detach();
}

bool BlockingPool::shutdown(std::chrono::milliseconds limit)
{
    std::deque<UniqueFunction> dropped;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->jobs);
    state_->work_ready.notify_all();
    const bool finished = state_->all_done.wait_for(lock, limit, [&] { return state_->threads == 0; });
    lock.unlock();
    return finished;
}

namespace {

// On the lane of `executor` when it has one, else on the pool. The lane runs it on the thread of
// the worker `submitter` belongs to when its turn comes at once there.
void submit_in_lane(const boost::asio::any_io_executor& executor, UniqueFunction job,
                    const boost::asio::any_io_executor& submitter)
{
    if (const auto lane = lane_of(executor))
        lane->execute(std::move(job), submitter);
    else
        BlockingPool::instance().execute(std::move(job));
}

} // namespace

void detail::submit_blocking(const boost::asio::any_io_executor& executor, UniqueFunction job)
{
    submit_in_lane(executor, std::move(job), executor);
}

void run_aside(const boost::asio::any_io_executor& executor, UniqueFunction job)
{
    submit_in_lane(executor, std::move(job), {});
}

void detail::submit_computation(const boost::asio::any_io_executor& executor, UniqueFunction job)
{
    if (!run_after_handler(executor, job))
        job();
}

} // namespace vendrel::util
