#pragma once

#include "util/unique_function.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <variant>

namespace vendrel::util {

// Threads for work that blocks (file system, reads of standard input), so that it never stalls
// the runtime's worker threads. A thread is started whenever a job finds none idle, up to
// `max_threads`; idle threads leave after `keep_alive`.
class BlockingPool {
public:
    static constexpr std::size_t default_max_threads = 512;

    explicit BlockingPool(std::size_t max_threads = default_max_threads,
                          std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
    ~BlockingPool();

    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // The process-wide pool.
    static BlockingPool& instance();

    // Queues a job. After shutdown jobs are dropped unrun.
    void execute(UniqueFunction job);

    // Refuses further jobs, drops queued ones and waits up to `limit` for running ones. True when
    // every thread has finished; threads still busy afterwards are left to end on their own.
    bool shutdown(std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> state_;
};

namespace detail {

template <class F>
constexpr bool takes_stop_token = std::is_invocable_v<F&, std::stop_token>;

template <class F>
using BlockingResult = std::conditional_t<takes_stop_token<F>, std::invoke_result<F&, std::stop_token>,
                                          std::invoke_result<F&>>::type;

template <class R>
using BlockingValue = std::conditional_t<std::is_void_v<R>, std::monostate, R>;

template <class F>
BlockingValue<BlockingResult<F>> invoke_for_value(F& work, std::stop_token stop)
{
    auto invoke = [&]() -> BlockingResult<F> {
        if constexpr (takes_stop_token<F>)
            return work(std::move(stop));
        else
            return work();
    };
    if constexpr (std::is_void_v<BlockingResult<F>>) {
        invoke();
        return {};
    } else {
        return invoke();
    }
}

// Runs the job on the lane of the work running on `executor`, or straight on the pool.
void submit_blocking(const boost::asio::any_io_executor& executor, UniqueFunction job);

// Runs the job on the runtime worker `executor` belongs to, right after the running handler, or
// at once when `executor` is no worker's or this thread does not serve it.
void submit_computation(const boost::asio::any_io_executor& executor, UniqueFunction job);

using SubmitJob = void (*)(const boost::asio::any_io_executor& executor, UniqueFunction job);

// Runs `work` as a job given to `submit`, and resumes the calling coroutine on its own executor
// with the result, or the exception `work` threw (see run_blocking).
template <class F>
boost::asio::awaitable<BlockingResult<F>> run_job(F work, SubmitJob submit)
{
    namespace asio = boost::asio;
    using R = BlockingResult<F>;
    using Value = BlockingValue<R>;
    using Signature = void(std::exception_ptr, std::optional<Value>);

    auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), Signature>(
        [submit](auto handler, F work) {
            using Handler = decltype(handler);
            // Whoever takes the handler first (the finished job or a cancellation) completes it.
            struct Completion {
                std::mutex mutex;
                std::optional<Handler> handler;
                std::stop_source stop;

                void complete(std::exception_ptr error, std::optional<Value> value)
                {
                    std::unique_lock lock(mutex);
                    if (!handler)
                        return;
                    auto taken = std::move(*handler);
                    handler.reset();
                    lock.unlock();
                    auto executor = asio::get_associated_executor(taken);
                    asio::post(executor, [taken = std::move(taken), error, value = std::move(value)]() mutable {
                        std::move(taken)(error, std::move(value));
                    });
                }
            };
            auto completion = std::make_shared<Completion>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            const asio::any_io_executor executor = asio::get_associated_executor(handler);
            completion->handler.emplace(std::move(handler));
            if (slot.is_connected())
                slot.assign([weak = std::weak_ptr<Completion>(completion)](asio::cancellation_type) {
                    if (const auto alive = weak.lock()) {
                        alive->stop.request_stop();
                        alive->complete(std::make_exception_ptr(boost::system::system_error(
                                            asio::error::operation_aborted)),
                                        std::nullopt);
                    }
                });
            submit(executor, [completion, work = std::move(work)]() mutable {
                const std::stop_token stop = completion->stop.get_token();
                if (stop.stop_requested())
                    return;
                try {
                    completion->complete(nullptr, invoke_for_value(work, stop));
                } catch (...) {
                    completion->complete(std::current_exception(), std::nullopt);
                }
            });
        },
        asio::use_awaitable, std::move(work));
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*result);
}

} // namespace detail

// Runs `work` on the process-wide blocking pool, within the lane of the calling task's executor
// (blocking_lane.hpp) when it has one, and resumes the calling coroutine on its own executor with
// the result, or the exception `work` threw. Cancelling the wait resumes the caller at once with
// operation_aborted and requests a stop: `work` taking a std::stop_token sees it and should end
// early (checking between pieces of a long job); a job not started yet is dropped unrun. Its
// result is dropped, so `work` must own what it uses.
template <class F>
boost::asio::awaitable<detail::BlockingResult<F>> run_blocking(F work)
{
    return detail::run_job(std::move(work), &detail::submit_blocking);
}

// Runs `job` on a pool thread, within the lane of the work running on `executor` when it has one,
// and never on the worker that asks for it: that worker goes on with its other tasks meanwhile.
// Nothing waits for the job; it reports back through what it owns.
void run_aside(const boost::asio::any_io_executor& executor, UniqueFunction job);

// Runs `work`, computing that may take long (writing a large result), on the calling task's
// runtime worker right after the running handler: should it run long, the worker is handed to
// another thread meanwhile, as for a blocking job, so that the worker's other tasks go on. It holds
// no place in a blocking lane. Elsewhere it runs at once. Cancelling the wait works as for
// run_blocking.
template <class F>
boost::asio::awaitable<detail::BlockingResult<F>> run_computation(F work)
{
    return detail::run_job(std::move(work), &detail::submit_computation);
}

} // namespace vendrel::util
