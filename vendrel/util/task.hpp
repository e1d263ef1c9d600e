#pragma once

#include "logging/panic_hook.hpp"
#include "util/async_condition.hpp"
#include "util/runtime.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

namespace vendrel::util {

template <class T>
using TaskValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

namespace detail {

// Where a task runs: an executor that runs its handlers one at a time. A worker of the Runtime
// is that already; any other gets a strand.
inline boost::asio::any_io_executor serial_executor(const boost::asio::any_io_executor& executor)
{
    if (is_runtime_worker(executor) || executor.target<boost::asio::strand<boost::asio::any_io_executor>>())
        return executor;
    return boost::asio::make_strand(executor);
}

template <class T>
struct TaskState {
    explicit TaskState(boost::asio::any_io_executor e) : executor(std::move(e)) {}

    void finish(std::optional<TaskValue<T>> result)
    {
        {
            std::lock_guard lock(mutex);
            value = std::move(result);
            finished = true;
        }
        ended.notify_all();
    }

    boost::asio::any_io_executor executor; // runs the task's handlers one at a time
    boost::asio::cancellation_signal cancel; // emitted on `executor` only
    std::atomic<bool> aborted{false};
    std::mutex mutex;
    bool finished = false;
    std::optional<TaskValue<T>> value;
    AsyncCondition ended;
};

} // namespace detail

// A handle of a spawned task. Dropping it leaves the task running.
template <class T>
class TaskHandle {
public:
    explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

    // Waits for the task to end: its value, or nullopt when it failed or was aborted. Cancelling
    // the wait (e.g. losing a `||` race) leaves the task running.
    // The state is handed over when join() is called: a lazy member coroutine would read it
    // through `this` only when first resumed, after a temporary handle has gone.
    boost::asio::awaitable<std::optional<TaskValue<T>>> join() const { return join_state(state_); }

    bool is_finished() const
    {
        std::lock_guard lock(state_->mutex);
        return state_->finished;
    }

    // Cancels what the task is waiting on, from any thread; the task then ends without a value
    // and without a failure record.
    void abort() const
    {
        state_->aborted = true;
        boost::asio::post(state_->executor,
                          [state = state_] { state->cancel.emit(boost::asio::cancellation_type::all); });
    }

private:
    static boost::asio::awaitable<std::optional<TaskValue<T>>> join_state(
        std::shared_ptr<detail::TaskState<T>> state)
    {
        std::unique_lock lock(state->mutex);
        while (!state->finished) {
            co_await state->ended.wait(lock);
            lock.lock();
        }
        co_return state->value;
    }

    std::shared_ptr<detail::TaskState<T>> state_;
};

// Starts `task` as a task of its own on `executor`, or on a strand of its own of `executor` when
// that may run handlers on several threads at once: it never runs on two threads at once and can
// be aborted from any thread. A failure that escapes the task is a fatal failure of that task:
// the failure hook logs it as one record.
template <class E, class T>
TaskHandle<T> spawn(const E& executor, boost::asio::awaitable<T> task)
{
    namespace asio = boost::asio;
    auto state = std::make_shared<detail::TaskState<T>>(detail::serial_executor(asio::any_io_executor(executor)));
    auto on_end = [state](std::exception_ptr failure, auto... value) {
        if (failure) {
            if (!state->aborted)
                logging::log_panic(logging::describe_failure(failure));
            state->finish(std::nullopt);
            return;
        }
        if constexpr (sizeof...(value) == 0)
            state->finish(std::monostate{});
        else
            state->finish(std::move(value)...);
    };
    asio::co_spawn(state->executor, std::move(task),
                   asio::bind_cancellation_slot(state->cancel.slot(), std::move(on_end)));
    return TaskHandle<T>(state);
}

} // namespace vendrel::util
