#include "exec/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>

#include <fcntl.h>
// This C library release declares the process-descriptor calls without C linkage.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "exec/os_error.hpp"

namespace vendrel::exec {

ChildProcess::ChildProcess(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd, Kind kind)
    : pid_(pid)
    , pidfd_(pidfd)
    , kind_(kind)
    , exit_event_(executor)
{
    try {
        const int watched = fcntl(pidfd_, F_DUPFD_CLOEXEC, 3);
        if (watched < 0) throw_last_os_error();
        exit_notice_ = ChildReaper::instance().watch(pid_, watched);
        const int event = fcntl(exit_notice_->event_fd(), F_DUPFD_CLOEXEC, 3);
        if (event < 0) throw_last_os_error();
        boost::system::error_code error;
        exit_event_.assign(event, error);
        if (error) {
            close(event);
            throw OsError(error.value());
        }
    } catch (...) {
        close(pidfd_);
        if (exit_notice_) ChildReaper::instance().abandon(pid_, *exit_notice_);
        throw;
    }
}

ChildProcess::~ChildProcess()
{
    close(pidfd_);
    ChildReaper::instance().abandon(pid_, *exit_notice_);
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
    while (!status_) {
        if (const auto report = exit_notice_->report()) {
            if (report->error != 0) throw OsError(report->error);
            status_ = report->status;
            break;
        }
        std::uint64_t count = 0;
        co_await exit_event_.async_read_some(
            boost::asio::buffer(&count, sizeof count), boost::asio::use_awaitable);
    }
    co_return *status_;
}

std::unique_ptr<ChildProcess> adopt_child(
    const boost::asio::any_io_executor& executor, StartedChild child, ChildProcess::Kind kind)
{
    const pid_t pid = child.pid();
    try {
        return std::make_unique<ChildProcess>(executor, pid, child.take_pidfd(), kind);
    } catch (...) {
        ::kill(pid, SIGKILL);
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) { }
        throw;
    }
}

} // namespace vendrel::exec
