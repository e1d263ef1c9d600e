/*
 * Runs one io_context on a fixed set of threads, which a work guard keeps running until shutdown.
 * Shutdown then also bounds the wait for the shared blocking pool.
 */
#include "server/runtime.hpp"

#include "logging/panic_hook.hpp"
#include "util/blocking_pool.hpp"

#include <sched.h>

namespace vendrel::server {

Runtime::Runtime(std::size_t worker_threads)
    : context_(static_cast<int>(worker_threads)), keep_running_(context_.get_executor())
{
    for (std::size_t i = 0; i < worker_threads; ++i)
        workers_.emplace_back([this] {
            logging::set_thread_name("vendrel-worker");
            context_.run();
        });
}

Runtime::~Runtime()
{
    // After an explicit shutdown the workers are no longer joinable and are skipped. A zero limit
    // does not wait for blocking work.
    shutdown(std::chrono::milliseconds::zero());
}

bool Runtime::shutdown(std::chrono::milliseconds blocking_limit)
{
    keep_running_.reset();
    context_.stop();
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
    return util::BlockingPool::instance().shutdown(blocking_limit);
}

std::size_t Runtime::usable_processors()
{
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    // The affinity mask can allow fewer CPUs than the machine has. hardware_concurrency, raised to
    // at least one, is the fallback.
    if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0)
        return static_cast<std::size_t>(CPU_COUNT(&cpus));
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace vendrel::server
