#include "exec/child_process.hpp"

#include <cerrno>
#include <csignal>

// This C library release declares the process-descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "exec/child_reaper.hpp"
#include "exec/os_error.hpp"
#include "logging/logging.hpp"

namespace vendrel::exec {
namespace {

namespace asio = boost::asio;

// waitid's id type for a process descriptor; the C library headers lack the name.
constexpr auto pidfd_id_type = static_cast<idtype_t>(3);

int wait_on(int pidfd, siginfo_t& info, int options)
{
    int result = 0;
    do {
        result = waitid(pidfd_id_type, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG | options);
    } while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

ChildProcess::ChildProcess(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, Kind kind)
    : pid_(pid)
    , kind_(kind)
    , pidfd_(executor)
{
    boost::system::error_code error;
    pidfd_.assign(pidfd, error);
    if (error) throw OsError(error.value());
}

ChildProcess::~ChildProcess()
{
    if (!collected_) ChildReaper::instance().release(pid_);
}

void ChildProcess::signal(int signal)
{
    if (status_) return;
    if (pidfd_send_signal(pidfd_.native_handle(), signal, nullptr, 0) == 0 || errno == ESRCH) return;
    throw_last_os_error();
}

boost::asio::awaitable<void> ChildProcess::kill()
{
    signal(SIGKILL);
    if (kind_ == Kind::Pipes) co_await wait();
}

boost::asio::awaitable<void> ChildProcess::interrupt()
{
    signal(SIGTERM);
    co_return;
}

bool ChildProcess::collect()
{
    if (status_) return true;
    siginfo_t info{};
    if (wait_on(pidfd_.native_handle(), info, 0) != 0) {
        const OsError error(errno);
        logging::logger("exec::unix")->trace("wait_for_child_process({}) failed: {}", pid_, error.what());
        collected_ = true; // not a child of this process any more: nobody can collect it
        throw error;
    }
    if (info.si_pid == 0) return false;
    logging::logger("exec::unix")->trace("wait_for_child_process({}) waitpid returns {}", pid_, describe_end(info));
    collected_ = true;
    ExitStatus status;
    if (info.si_code == CLD_EXITED) status.code = info.si_status;
    status_ = status;
    return true;
}

bool ChildProcess::has_ended()
{
    siginfo_t info{};
    return wait_on(pidfd_.native_handle(), info, WNOWAIT) != 0 || info.si_pid != 0;
}

boost::asio::awaitable<ExitStatus> ChildProcess::wait()
{
    while (!collect()) {
        // The reactor reports a descriptor's change once, to the waits queued by then; an end
        // that came before this wait was queued is caught by looking once more, and the wait
        // is cut short.
        auto token = asio::as_tuple(asio::use_awaitable);
        auto waiting = asio::async_initiate<decltype(token), void(boost::system::error_code)>(
            [this](auto handler) {
                pidfd_.async_wait(Descriptor::wait_read, std::move(handler));
                if (has_ended()) pidfd_.cancel();
            },
            token);
        const auto [error] = co_await std::move(waiting);
        if (error && !collect()) throw boost::system::system_error(error);
    }
    co_return *status_;
}

std::unique_ptr<ChildProcess> adopt_child(
    const boost::asio::any_io_executor& executor, StartedChild child, ChildProcess::Kind kind)
{
    const pid_t pid = child.pid();
    const int pidfd = child.take_pidfd();
    try {
        return std::make_unique<ChildProcess>(executor, pid, pidfd, kind);
    } catch (...) {
        close(pidfd);
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        throw;
    }
}

} // namespace vendrel::exec
