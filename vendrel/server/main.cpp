#include "apis/temp_dirs.hpp"
#include "logging/failure_text.hpp"
#include "logging/logging.hpp"
#include "logging/panic_hook.hpp"
#include "server/log_directory.hpp"
#include "server/options.hpp"
#include "server/server.hpp"
#include "server/standard_descriptors.hpp"
#include "util/runtime.hpp"
#include "util/termination.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>


#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

using namespace vendrel;

constexpr int fatal_status = 101;
constexpr std::chrono::seconds blocking_work_limit(1);

// A runtime whose blocking work outlived its shutdown (a read of standard input, a stalled file):
// that work still holds handlers of its workers, so the runtime stays, reachable from here, until
// the process ends.
util::Runtime* outliving_runtime = nullptr;

// Every frame of a content stream allocates and frees buffers of 100 KiB and more on the worker
// threads. With glibc's moving thresholds each free handed that memory back to the system, so every
// frame paid for madvise, TLB shoot-downs on all cores and fresh page faults. Keep up to this much
// free memory per arena instead, and serve allocations below the mmap threshold from the arenas.
constexpr int malloc_trim_threshold = 16 << 20;
constexpr int malloc_mmap_threshold = 4 << 20;

void tune_allocator()
{
    ::mallopt(M_TRIM_THRESHOLD, malloc_trim_threshold);
    ::mallopt(M_MMAP_THRESHOLD, malloc_mmap_threshold);
}

// A fatal start-up failure before the failure hook is in place: its text and cause on standard error.
[[noreturn]] void fail_early(std::string_view text, std::string_view cause)
{
    std::cerr << text << ": " << cause << std::endl;
    std::_Exit(fatal_status);
}

// A fatal failure once the failure hook is in place: one error record.
[[noreturn]] void fail(const std::exception_ptr& failure)
{
    logging::log_panic(logging::describe_failure(failure));
    std::_Exit(fatal_status);
}

logging::LogConfig configure_logging(std::optional<logging::LogDirectory> log_directory)
{
    try {
        return logging::init_logging(logging::parse_log_spec().value_or(logging::default_log_spec()),
                                     std::move(log_directory));
    } catch (const std::exception& error) {
        fail_early("Failed to configure logger", error.what());
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool has_standard_input = server::reserve_standard_descriptors();
    logging::set_thread_name("main");
    tune_allocator();
    const auto parsed = server::parse_command_line(argc, argv);
    if (const auto* status = std::get_if<int>(&parsed))
        return *status;
    const auto& opts = std::get<server::Opts>(parsed);

    std::optional<logging::LogDirectory> log_directory;
    if (opts.logs_path) {
        auto prepared = server::prepare_log_directory(*opts.logs_path);
        if (!prepared)
            fail_early("invalid logs-path", prepared.error());
        log_directory.emplace(std::move(*prepared));
    }
    logging::install_logging(configure_logging(std::move(log_directory)));
    logging::install_panic_hook();
    const auto log = logging::logger("server");
    log->info("vendrel-server started with {}", opts.debug());

    // A peer that vanishes mid-write must not end the daemon.
    std::signal(SIGPIPE, SIG_IGN);

    auto runtime = std::make_unique<util::Runtime>();
    auto termination = util::setup_termination(runtime->executor(), has_standard_input);
    auto temp_dirs = std::make_shared<apis::TempDirs>();
    try {
        boost::asio::co_spawn(runtime->executor(),
                              server::run_server(opts.port, opts.exposed, opts.instance_uid, temp_dirs,
                                                 std::move(termination), runtime->workers()),
                              boost::asio::use_future)
            .get();
    } catch (...) {
        fail(std::current_exception());
    }
    temp_dirs->dispose();

    log->debug("Terminating the runtime");
    if (!runtime->shutdown(blocking_work_limit))
        outliving_runtime = runtime.release();
    log->info("vendrel-server is shut down");
    return 0;
}
