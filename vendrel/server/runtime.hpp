#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace vendrel::server {

// The daemon's asynchronous runtime: one io_context run by one worker thread per usable
// processor. Blocking work goes to util::BlockingPool, which the shutdown also bounds.
class Runtime {
public:
    explicit Runtime(std::size_t worker_threads = usable_processors());
    ~Runtime();

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    boost::asio::any_io_executor executor() { return context_.get_executor(); }

    // Stops every task where it stands and waits up to `blocking_limit` for blocking work to
    // finish. True when it all finished.
    bool shutdown(std::chrono::milliseconds blocking_limit);

    static std::size_t usable_processors();

private:
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
    std::vector<std::thread> workers_;
};

} // namespace vendrel::server
