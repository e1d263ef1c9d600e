#pragma once

#include "util/async_condition.hpp"
#include "util/blocking_pool.hpp"
#include "util/unique_function.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vendrel::util {

// A blocking job started at once and awaited later, so that the task that started it goes on
// meanwhile: a file's next piece is read while the last one is being sent. The job runs on a pool
// thread (in the blocking lane of the task's executor, when it has one) and must own what it uses:
// a job nobody awaits any more still runs to its end.
template <class R>
class StartedJob {
public:
    template <class F>
    static StartedJob start(const boost::asio::any_io_executor& executor, F work)
    {
        StartedJob job;
        run_aside(executor, [state = job.state_, work = std::move(work)]() mutable {
            state->finish(work);
        });
        return job;
    }

    // Waits for the job to end: its result, or the exception it threw. Awaited once.
    // The state is handed over when result() is called: a lazy member coroutine would read it
    // through `this` only when first resumed.
    boost::asio::awaitable<R> result() const { return result_of(state_); }

private:
    struct State {
        template <class F>
        void finish(F& work)
        {
            std::optional<R> outcome;
            std::exception_ptr error;
            try {
                outcome.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
            {
                std::lock_guard lock(mutex);
                value = std::move(outcome);
                failure = error;
                done = true;
            }
            ended.notify_all();
        }

        std::mutex mutex;
        bool done = false;
        std::optional<R> value;
        std::exception_ptr failure;
        AsyncCondition ended;
    };

    StartedJob() : state_(std::make_shared<State>()) {}

    static boost::asio::awaitable<R> result_of(std::shared_ptr<State> state)
    {
        std::unique_lock lock(state->mutex);
        while (!state->done) {
            co_await state->ended.wait(lock);
            lock.lock();
        }
        if (state->failure)
            std::rethrow_exception(state->failure);
        co_return std::move(*state->value);
    }

    std::shared_ptr<State> state_;
};

} // namespace vendrel::util
