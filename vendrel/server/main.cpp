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


#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

// The daemon allocates with jemalloc (linked in the plain build). Its background threads hand the
// pages freed after a load back to the system a few seconds later, even when no thread allocates any
// more: the daemon does not keep the memory of its busiest minute. glibc's malloc kept it, in one
// arena per thread that had allocated, and trimming them still left much of it behind.
extern "C" {
const char* malloc_conf = "background_thread:true";
}

namespace {

using namespace vendrel;

constexpr int fatal_status = 101;
constexpr std::chrono::seconds blocking_work_limit(1);

// A runtime whose blocking work outlived its shutdown (a read of standard input, a stalled file):
// that work still holds handlers of its workers, so the runtime stays, reachable from here, until
// the process ends. Volatile: nothing reads it, and an optimiser would drop the store, leaving the
// runtime unreachable to a leak checker.
util::Runtime* volatile outliving_runtime = nullptr;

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

// Runs the server until it is told to stop. The receiving end of the termination requests is
// released only after the server has ended and any failure of it has been reported: a request
// arriving meanwhile (standard input at its end from the start) is then queued, and cannot end the
// process before the failure is on record.
void serve(const server::Opts& opts, const std::shared_ptr<apis::TempDirs>& temp_dirs, util::Runtime& runtime,
           bool watch_stdin)
{
    const auto termination = util::setup_termination(runtime.executor(), watch_stdin);
    try {
        boost::asio::co_spawn(runtime.executor(),
                              server::run_server(opts.port, opts.exposed, opts.instance_uid, temp_dirs, termination,
                                                 runtime.workers()),
                              boost::asio::use_future)
            .get();
    } catch (...) {
        fail(std::current_exception());
    }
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
    auto temp_dirs = std::make_shared<apis::TempDirs>();
    serve(opts, temp_dirs, *runtime, has_standard_input);
    temp_dirs->dispose();

    log->debug("Terminating the runtime");
    if (!runtime->shutdown(blocking_work_limit))
        outliving_runtime = runtime.release();
    log->info("vendrel-server is shut down");
    return 0;
}
