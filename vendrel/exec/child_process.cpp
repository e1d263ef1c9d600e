#include "exec/child_process.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
// This C library release declares the process-descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exec/os_error.hpp"

namespace vendrel::exec {

ChildProcess::ChildProcess(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, Kind kind)
    : pid_(pid)
    , pidfd_(pidfd)
    , kind_(kind)
{
    const int watched = fcntl(pidfd_, F_DUPFD_CLOEXEC, 3);
    if (watched < 0) {
        const int error = errno;
        close(pidfd_);
        throw OsError(error);
    }
    try {
        exit_ = ChildReaper::instance().watch(executor, pid_, watched);
    } catch (...) {
        close(pidfd_);
        throw;
    }
}

ChildProcess::~ChildProcess()
{
    close(pidfd_);
}

void ChildProcess::signal(int signal)
{
    if (status_) return;
    if (pidfd_send_signal(pidfd_, signal, nullptr, 0) == 0 || errno == ESRCH) return;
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

boost::asio::awaitable<ExitStatus> ChildProcess::wait()
{
    if (status_) co_return *status_;
    const auto [error, status]
        = co_await exit_->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (error == boost::asio::experimental::error::channel_cancelled
        || error == boost::asio::error::operation_aborted) {
        throw boost::system::system_error(error);
    }
    if (error) throw OsError(error.value());
    status_ = status;
    co_return status;
}

std::unique_ptr<ChildProcess> adopt_child(
    const boost::asio::any_io_executor& executor, pid_t pid, ChildProcess::Kind kind)
{
    const int pidfd = pidfd_open(pid, 0);
    try {
        if (pidfd < 0) throw_last_os_error();
        return std::make_unique<ChildProcess>(executor, pid, pidfd, kind);
    } catch (...) {
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        throw;
    }
}

} // namespace vendrel::exec
