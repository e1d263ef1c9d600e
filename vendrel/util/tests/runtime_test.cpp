/*
 * Tests the runtime's worker threads together with a BlockingPool and a BlockingLane whose limit
 * is two, with tasks sent to a worker through LaneExecutor. run_blocking jobs stay on the worker's
 * thread when their turn comes at once, while run_aside and StartedJob jobs run on other threads,
 * and run_computation needs no place in the lane. A job that holds a worker lets that worker's
 * other tasks go on. Aborting the task stops such a job through its stop token, and shutdown waits
 * for it.
 */
#include "util/runtime.hpp"

#include "util/blocking_lane.hpp"
#include "util/blocking_pool.hpp"
#include "util/started_job.hpp"
#include "util/task.hpp"
#include "util/tests/gate.hpp"
#include "util/tests/timer_sleep.hpp"
#include "util/tests/wait_bound.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace vendrel::util {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Spawns the task, allows it the tests' wait bound, and returns its value; get() rethrows any
// exception the task ended with.
template <class T>
T run_on(const asio::any_io_executor& executor, asio::awaitable<T> task)
{
    auto future = asio::co_spawn(executor, std::move(task), asio::use_future);
    EXPECT_EQ(future.wait_for(test_bounds::wait_bound), std::future_status::ready);
    return future.get();
}

using test_support::Gate;
using test_support::pass_gate;
using test_support::wait_for;

using util::test_support::sleep;

asio::awaitable<std::thread::id> thread_after_pause()
{
    co_await sleep(1ms);
    co_return std::this_thread::get_id();
}

// The threads a task finds itself on: at its start, after a timer, in and after a blocking job,
// and in and after a task it starts and joins.
asio::awaitable<std::vector<std::thread::id>> threads_of_a_task()
{
    // Each entry is later compared with this first one, so any move to another thread shows up.
    std::vector<std::thread::id> seen{std::this_thread::get_id()};
    co_await sleep(1ms);
    seen.push_back(std::this_thread::get_id());
    auto job = [] { return std::this_thread::get_id(); };
    seen.push_back(co_await run_blocking(std::move(job)));
    seen.push_back(std::this_thread::get_id());
    auto nested = spawn(co_await asio::this_coro::executor, thread_after_pause());
    seen.push_back(*co_await nested.join());
    seen.push_back(std::this_thread::get_id());
    co_return seen;
}

asio::awaitable<void> compute_behind_gate(std::shared_ptr<Gate> gate)
{
    auto work = [gate] { gate->pass(); };
    co_await run_computation(std::move(work));
}

asio::awaitable<void> raise_flag_after_pause(std::shared_ptr<std::atomic<bool>> flag)
{
    co_await sleep(1ms);
    *flag = true;
}

// Runs `count` jobs aside that record their thread and pass the gate; the thread of the task.
asio::awaitable<std::thread::id> start_aside(std::shared_ptr<Gate> gate, int count,
                                             std::shared_ptr<std::vector<std::thread::id>> job_threads,
                                             std::shared_ptr<std::mutex> mutex)
{
    const auto executor = co_await asio::this_coro::executor;
    for (int i = 0; i < count; ++i)
        run_aside(executor, [gate, job_threads, mutex] {
            {
                std::lock_guard lock(*mutex);
                job_threads->push_back(std::this_thread::get_id());
            }
            gate->pass();
        });
    co_return std::this_thread::get_id();
}

// Starts a job that waits until the task has gone on past a timer; the job's thread.
asio::awaitable<std::thread::id> thread_of_a_job_started_before_a_pause()
{
    // The executor is named first: g++ 12 destroys a temporary lambda twice when the same
    // expression suspends.
    const auto executor = co_await asio::this_coro::executor;
    auto task_went_on = std::make_shared<std::atomic<bool>>(false);
    // The job spins until the task has resumed after its timer, so the test only ends if the job
    // runs beside the task.
    auto job = StartedJob<std::thread::id>::start(executor, [task_went_on] {
        while (!*task_went_on)
            std::this_thread::sleep_for(1ms);
        return std::this_thread::get_id();
    });
    co_await sleep(1ms);
    *task_went_on = true;
    co_return co_await job.result();
}

asio::awaitable<int> result_of_a_started_job_that_throws()
{
    const auto executor = co_await asio::this_coro::executor;
    auto job = StartedJob<int>::start(executor, []() -> int { throw std::runtime_error("boom"); });
    // The job's exception comes out of result() and ends the task with it.
    co_return co_await job.result();
}

// Jobs of a runtime worker's task run in its lane, on its thread when their turn comes at once.
class RuntimeTest : public ::testing::Test {
protected:
    // Both workers share pool_, and the tick sets how long a job may hold a worker before it is
    // taken over.
    explicit RuntimeTest(std::chrono::milliseconds takeover_tick = 2ms) : runtime_{2, takeover_tick, pool_} {}

    asio::any_io_executor worker(std::size_t index) const
    {
        return LaneExecutor(runtime_.workers().at(index), lane_);
    }

    // Members are built in declaration order, so pool_ exists before runtime_ and lane_ use it and
    // is destroyed after them.
    BlockingPool pool_{16};
    Runtime runtime_;
    // The lane lets at most two of its jobs run at once, the peak the tests expect.
    std::shared_ptr<BlockingLane> lane_ = std::make_shared<BlockingLane>(pool_, 2);
};

// A job that waits for a processor longer than two ticks is taken over like a slow one, so a test
// of the threads that short jobs keep runs with a tick no busy machine reaches.
class RuntimeWithoutTakeoverTest : public RuntimeTest {
protected:
    // With a tick of an hour, no job is taken over during the test.
    RuntimeWithoutTakeoverTest() : RuntimeTest(std::chrono::hours(1)) {}
};

TEST_F(RuntimeWithoutTakeoverTest, ATaskAndItsBlockingJobsStayOnTheThreadOfItsWorker)
{
    const auto first = run_on(worker(0), threads_of_a_task());
    const auto second = run_on(worker(1), threads_of_a_task());
    for (const auto& seen : {first, second})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), seen.front()), static_cast<long>(seen.size()));
    // Different first threads show that the two workers are separate threads.
    EXPECT_NE(first.front(), second.front());
}

TEST_F(RuntimeTest, JobsRunAsideTakeThreadsOfTheLaneNeverTheWorker)
{
    auto gate = std::make_shared<Gate>();
    auto job_threads = std::make_shared<std::vector<std::thread::id>>();
    auto mutex = std::make_shared<std::mutex>();
    // The task ends while its jobs still wait: they hold no worker.
    const auto worker_thread = run_on(worker(0), start_aside(gate, 3, job_threads, mutex));
    // Two of the three jobs run, the lane's limit; the third waits for a place.
    EXPECT_TRUE(wait_for([&] { return gate->running == 2; }));
    gate->release = true;
    EXPECT_TRUE(gate->wait_finished(3));
    EXPECT_EQ(gate->most, 2); // the lane's limit
    std::lock_guard lock(*mutex);
    EXPECT_EQ(job_threads->size(), 3u);
    for (const auto& thread : *job_threads)
        EXPECT_NE(thread, worker_thread);
}

TEST_F(RuntimeTest, AStartedJobRunsBesideItsTaskOffTheWorkersThread)
{
    const auto worker_thread = run_on(worker(0), thread_after_pause());
    // The worker's thread, found from a plain task, is what the started job's thread must differ
    // from.
    EXPECT_NE(run_on(worker(0), thread_of_a_job_started_before_a_pause()), worker_thread);
    EXPECT_THROW(run_on(worker(0), result_of_a_started_job_that_throws()), std::runtime_error);
}

TEST_F(RuntimeTest, AJobThatHoldsItsWorkerLetsTheWorkersOtherTasksGoOn)
{
    auto gate = std::make_shared<Gate>();
    // pass_gate blocks inside run_blocking, so the second task on worker 0 can only run if the
    // worker goes on without that job.
    const auto held = spawn(worker(0), pass_gate(gate));
    ASSERT_TRUE(wait_for([&] { return gate->running == 1; }));
    auto other_ran = std::make_shared<std::atomic<bool>>(false);
    spawn(worker(0), raise_flag_after_pause(other_ran));
    EXPECT_TRUE(wait_for([&] { return other_ran->load(); }));
    // The held task has still not finished, so the other task ran while the job was blocked.
    EXPECT_FALSE(held.is_finished());
    gate->release = true;
    EXPECT_TRUE(wait_for([&] { return held.is_finished(); }));
}

TEST_F(RuntimeTest, ALongComputationLetsTheWorkersOtherTasksGoOn)
{
    auto gate = std::make_shared<Gate>();
    const auto computing = spawn(worker(0), compute_behind_gate(gate));
    ASSERT_TRUE(wait_for([&] { return gate->running == 1; }));
    auto other_ran = std::make_shared<std::atomic<bool>>(false);
    spawn(worker(0), raise_flag_after_pause(other_ran));
    EXPECT_TRUE(wait_for([&] { return other_ran->load(); }));
    gate->release = true;
    EXPECT_TRUE(wait_for([&] { return computing.is_finished(); }));
}

TEST_F(RuntimeTest, AComputationTakesNoPlaceInTheLane)
{
    // Both lane places are filled with gated jobs before the computation starts.
    auto jobs = std::make_shared<Gate>();
    for (int i = 0; i < 2; ++i)
        spawn(worker(0), pass_gate(jobs));
    ASSERT_TRUE(wait_for([&] { return jobs->running == 2; }));
    auto computation = std::make_shared<Gate>();
    computation->release = true;
    const auto computing = spawn(worker(0), compute_behind_gate(computation));
    // The computation finishes while the lane is still full, so it never waited for a place.
    EXPECT_TRUE(wait_for([&] { return computing.is_finished(); }));
    jobs->release = true;
    EXPECT_TRUE(jobs->wait_finished(2));
}

TEST_F(RuntimeTest, ALaneHoldsAtMostItsLimitOfThreadsOnAWorker)
{
    auto gate = std::make_shared<Gate>();
    std::vector<TaskHandle<void>> tasks;
    for (int i = 0; i < 6; ++i)
        tasks.push_back(spawn(worker(0), pass_gate(gate)));
    EXPECT_TRUE(wait_for([&] { return gate->running == 2; }));
    // The pause gives the four queued tasks time to go past the limit if the lane allowed it.
    std::this_thread::sleep_for(20ms);
    gate->release = true;
    EXPECT_TRUE(gate->wait_finished(6));
    EXPECT_EQ(gate->most, 2);
    EXPECT_TRUE(wait_for([&] { return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.is_finished(); }); }));
}

asio::awaitable<void> work_until_stopped(std::shared_ptr<std::atomic<bool>> stopped)
{
    // The job ends only once stop is requested on its token, which the task's abort must bring
    // about.
    auto job = [stopped](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        *stopped = true;
    };
    co_await run_blocking(std::move(job));
}

TEST_F(RuntimeTest, AbortingATaskStopsTheJobHoldingItsWorker)
{
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const auto task = spawn(worker(0), work_until_stopped(stopped));
    std::this_thread::sleep_for(10ms);
    task.abort();
    EXPECT_TRUE(wait_for([&] { return task.is_finished(); }));
    EXPECT_TRUE(wait_for([&] { return stopped->load(); }));
}

TEST_F(RuntimeTest, ShutdownWaitsForAJobHoldingAWorkerWithinTheLimit)
{
    auto gate = std::make_shared<Gate>();
    spawn(worker(1), pass_gate(gate));
    ASSERT_TRUE(wait_for([&] { return gate->running == 1; }));
    // With the job still gated, shutdown gives up after 50 ms and reports false; once the job is
    // released it succeeds.
    EXPECT_FALSE(runtime_.shutdown(50ms));
    gate->release = true;
    EXPECT_TRUE(runtime_.shutdown(5s));
}

TEST(Runtime, SpawnedTasksNeedNoStrandOnAWorker)
{
    BlockingPool pool;
    Runtime runtime(1, 2ms, pool);
    EXPECT_TRUE(is_runtime_worker(runtime.executor()));
    // A LaneExecutor over a worker still counts as a worker, while an executor of an unrelated
    // io_context does not.
    EXPECT_TRUE(is_runtime_worker(LaneExecutor(runtime.executor(), std::make_shared<BlockingLane>(pool))));
    asio::io_context other;
    EXPECT_FALSE(is_runtime_worker(other.get_executor()));
}

} // namespace
} // namespace vendrel::util
