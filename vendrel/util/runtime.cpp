#include "util/runtime.hpp"

#include "logging/panic_hook.hpp"
#include "util/blocking_pool.hpp"

#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>

namespace vendrel::util {

namespace asio = boost::asio;

namespace {

// How long a thread that lost its worker waits for another worker to serve before it ends.
constexpr std::chrono::seconds spare_keep_alive(10);

// Checks of the watch that find no job running before it sleeps until the next job starts.
constexpr std::size_t watch_quiet_checks = 100;

// The mark of a worker's io_context: a service that does nothing but exist in it.
class WorkerMark final : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit WorkerMark(asio::execution_context& context) : service(context) {}

private:
    void shutdown() override {}
};

// One worker: an io_context served by one thread at a time.
struct Worker {
    // io_context's shutdown (which destroys the handlers still pending) is protected.
    struct Context : asio::io_context {
        Context() : asio::io_context(1) {}
        using asio::io_context::shutdown;
    };

    // `job` of a job that has had its worker handed to another thread.
    static constexpr std::uint64_t replaced = std::numeric_limits<std::uint64_t>::max();

    Worker()
    {
        // The reactor (epoll) exists from the start: created lazily by the first socket or timer,
        // it would reach the thread blocked in run_one() only then.
        asio::use_service<asio::detail::reactor>(context);
        asio::use_service<WorkerMark>(context);
    }

    Context context;
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};

    // The number of the job now running on the serving thread, 0 when none, `replaced` once the
    // watch has handed the worker to another thread.
    std::atomic<std::uint64_t> job{0};

    // The serving thread's alone.
    std::uint64_t jobs_started = 0;
    std::deque<UniqueFunction> after_handler;

    // The watch's alone: `job` at its last check.
    std::uint64_t seen = 0;
};

// The worker this thread serves, while it runs handlers.
thread_local Worker* serving = nullptr;

// A thread that lost its worker, waiting for another to serve.
struct Spare {
    Worker* worker = nullptr;
    std::condition_variable assigned;
};

} // namespace

struct Runtime::State : std::enable_shared_from_this<State> {
    explicit State(std::chrono::milliseconds tick) : takeover_tick(tick) {}

    ~State()
    {
        // A task of one worker may hold the queues of another's: every worker drops its pending
        // handlers before any worker's services are destroyed; jobs never run are dropped after.
        for (auto& worker : workers)
            worker->context.shutdown();
        for (auto& worker : workers)
            worker->after_handler.clear();
    }

    void start_thread(Worker* worker)
    {
        ++threads;
        std::thread([self = shared_from_this(), worker] { self->thread_main(worker); }).detach();
    }

    void thread_main(Worker* worker)
    {
        logging::set_thread_name("vendrel-worker");
        while (worker) {
            if (serve(*worker))
                break;
            worker = wait_for_worker();
        }
        std::lock_guard lock(mutex);
        if (--threads == 0)
            all_done.notify_all();
    }

    // Serves `worker` until it stops (true) or is handed to another thread during a job (false).
    bool serve(Worker& worker)
    {
        worker.job.store(0);
        for (;;) {
            if (worker.context.stopped())
                return true;
            if (!run_jobs(worker))
                return false;
            serving = &worker;
            worker.context.run_one();
            serving = nullptr;
        }
    }

    // Runs the jobs the last handler asked for. False when the worker was handed to another
    // thread meanwhile: this thread then leaves it.
    bool run_jobs(Worker& worker)
    {
        while (!worker.after_handler.empty()) {
            auto job = std::move(worker.after_handler.front());
            worker.after_handler.pop_front();
            const auto number = ++worker.jobs_started;
            worker.job.store(number);
            if (watch_parked.load())
                wake_watch();
            job();
            job = {};
            auto expected = number;
            if (!worker.job.compare_exchange_strong(expected, 0))
                return false;
        }
        return true;
    }

    // A thread that lost its worker waits a while for another worker to serve.
    Worker* wait_for_worker()
    {
        Spare spare;
        std::unique_lock lock(mutex);
        spares.push_back(&spare);
        spare.assigned.wait_for(lock, spare_keep_alive, [&] { return spare.worker || stopping; });
        if (!spare.worker)
            std::erase(spares, &spare);
        return spare.worker;
    }

    // Gives a worker whose thread is stuck in a job to a spare thread, or to a new one.
    void hand_over(Worker& worker)
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return;
        if (!spares.empty()) {
            auto* spare = spares.back();
            spares.pop_back();
            spare->worker = &worker;
            spare->assigned.notify_one();
            return;
        }
        start_thread(&worker);
    }

    void watch_loop()
    {
        std::unique_lock lock(mutex);
        std::size_t quiet = 0;
        while (!stopping) {
            if (quiet >= watch_quiet_checks) {
                watch_parked.store(true);
                // A job that started before the flag was up would not wake the watch.
                if (!any_job()) {
                    watch_woken.wait(lock, [&] { return !watch_parked.load() || stopping; });
                }
                watch_parked.store(false);
                quiet = 0;
                continue;
            }
            watch_woken.wait_for(lock, takeover_tick, [&] { return stopping; });
            lock.unlock();
            const bool busy = check_jobs();
            lock.lock();
            quiet = busy ? 0 : quiet + 1;
        }
    }

    void wake_watch()
    {
        std::lock_guard lock(mutex);
        watch_parked.store(false);
        watch_woken.notify_one();
    }

    bool any_job() const
    {
        return std::any_of(workers.begin(), workers.end(), [](const auto& worker) {
            const auto job = worker->job.load();
            return job != 0 && job != Worker::replaced;
        });
    }

    // Hands over every worker whose job was already running at the last check. True when a job
    // is running.
    bool check_jobs()
    {
        bool busy = false;
        for (auto& worker : workers) {
            auto job = worker->job.load();
            const bool running = job != 0 && job != Worker::replaced;
            busy = busy || running;
            if (running && job == worker->seen && worker->job.compare_exchange_strong(job, Worker::replaced))
                hand_over(*worker);
            worker->seen = job;
        }
        return busy;
    }

    const std::chrono::milliseconds takeover_tick;
    std::vector<std::unique_ptr<Worker>> workers;

    std::mutex mutex;
    std::condition_variable all_done;
    std::condition_variable watch_woken;
    std::size_t threads = 0;
    std::vector<Spare*> spares; // each parked on its own condition
    bool stopping = false;
    std::atomic<bool> watch_parked{false};
};

Runtime::Runtime(std::size_t worker_threads, std::chrono::milliseconds takeover_tick)
    : Runtime(worker_threads, takeover_tick, BlockingPool::instance())
{
}

Runtime::Runtime(std::size_t worker_threads, std::chrono::milliseconds takeover_tick, BlockingPool& pool)
    : pool_(pool), state_(std::make_shared<State>(takeover_tick))
{
    for (std::size_t i = 0; i < std::max<std::size_t>(worker_threads, 1); ++i) {
        state_->workers.push_back(std::make_unique<Worker>());
        workers_.emplace_back(state_->workers.back()->context.get_executor());
    }
    std::lock_guard lock(state_->mutex);
    for (auto& worker : state_->workers)
        state_->start_thread(worker.get());
    watch_ = std::thread([state = state_] {
        logging::set_thread_name("vendrel-monitor");
        state->watch_loop();
    });
}

Runtime::~Runtime()
{
    shutdown(std::chrono::milliseconds::zero());
}

bool Runtime::shutdown(std::chrono::milliseconds blocking_limit)
{
    const auto deadline = std::chrono::steady_clock::now() + blocking_limit;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        for (auto* spare : state_->spares)
            spare->assigned.notify_one();
        state_->watch_woken.notify_one();
    }
    if (watch_.joinable())
        watch_.join();
    for (auto& worker : state_->workers) {
        worker->keep_running.reset();
        worker->context.stop();
    }
    // A thread serving a worker leaves at once; one inside a job leaves when its job ends, which
    // counts as blocking work.
    std::unique_lock lock(state_->mutex);
    const bool workers_done = state_->all_done.wait_until(lock, deadline, [&] { return state_->threads == 0; });
    lock.unlock();
    const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   deadline - std::chrono::steady_clock::now()),
                               std::chrono::milliseconds::zero());
    const bool pool_done = pool_.shutdown(left);
    return workers_done && pool_done;
}

std::size_t Runtime::usable_processors()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool is_runtime_worker(const asio::any_io_executor& executor)
{
    return asio::has_service<WorkerMark>(asio::query(executor, asio::execution::context));
}

bool detail::run_after_handler(const asio::any_io_executor& executor, UniqueFunction& job)
{
    Worker* worker = serving;
    if (!worker || !executor || &asio::query(executor, asio::execution::context) != &static_cast<asio::execution_context&>(worker->context))
        return false;
    worker->after_handler.push_back(std::move(job));
    return true;
}

} // namespace vendrel::util
