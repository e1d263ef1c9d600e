#pragma once

#include "util/unique_function.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace vendrel::util {

class BlockingPool;

// The daemon's asynchronous runtime: one worker per usable processor, each an io_context served
// by one thread at a time. A connection is served on one worker from start to end, so its tasks
// hand nothing to other threads.
//
// Blocking work of a connection (`run_blocking` from a task that has a blocking lane) runs on its
// worker's thread right after the handler that asked for it, with no thread hand-off either way.
// A watch thread checks the workers every `takeover_tick`; a job it finds running at two checks
// in a row has its worker handed to another thread, which serves the worker's other tasks while
// the job goes on as blocking work. Other blocking work goes to `pool`, which the shutdown also
// bounds.
class Runtime {
public:
    static constexpr std::chrono::milliseconds default_takeover_tick{2};

    explicit Runtime(std::size_t worker_threads = usable_processors(),
                     std::chrono::milliseconds takeover_tick = default_takeover_tick);
    Runtime(std::size_t worker_threads, std::chrono::milliseconds takeover_tick, BlockingPool& pool);
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The first worker's executor: where the daemon's own tasks run.
    boost::asio::any_io_executor executor() const { return workers_.front(); }

    // Every worker's executor, in a fixed order.
    const std::vector<boost::asio::any_io_executor>& workers() const { return workers_; }

    // Stops every task where it stands and waits up to `blocking_limit` for blocking work to
    // finish (also the jobs still running on a worker's thread). True when it all finished.
    bool shutdown(std::chrono::milliseconds blocking_limit);

    static std::size_t usable_processors();

    struct State;

private:
    BlockingPool& pool_;
    std::shared_ptr<State> state_; // shared with the threads, which a shutdown may give up on
    std::vector<boost::asio::any_io_executor> workers_;
    std::thread watch_;
};

// True when `executor` (or the executor it wraps) belongs to a worker of a Runtime, which runs its
// handlers one at a time.
bool is_runtime_worker(const boost::asio::any_io_executor& executor);

namespace detail {

// Takes `job` to run on this thread as soon as the handler now running returns, when this thread
// serves the worker `executor` belongs to. False, leaving `job` untouched, otherwise.
bool run_after_handler(const boost::asio::any_io_executor& executor, UniqueFunction& job);

} // namespace detail

} // namespace vendrel::util
