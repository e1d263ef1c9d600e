#include "exec/child_reaper.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exec/os_error.hpp"
#include "logging/logging.hpp"

namespace vendrel::exec {
namespace {

// waitid's id type for a process descriptor; the C library headers lack the name.
constexpr auto pidfd_id_type = static_cast<idtype_t>(3);

std::string describe_end(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED) return fmt::format("Exited(Pid({}), {})", info.si_pid, info.si_status);
    const char* name = sigabbrev_np(info.si_status);
    return fmt::format(
        "Signaled(Pid({}), SIG{}, {})", info.si_pid, name ? name : "UNKNOWN", info.si_code == CLD_DUMPED);
}

} // namespace

ChildReaper& ChildReaper::instance()
{
    // Never destroyed: its thread runs until the process ends.
    static ChildReaper* const reaper = new ChildReaper();
    return *reaper;
}

ChildReaper::ChildReaper()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC))
{
    if (epoll_fd_ < 0) throw_last_os_error();
    std::thread([this] { run(); }).detach();
}

ExitNotice::ExitNotice()
    : event_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (event_fd_ < 0) throw_last_os_error();
}

ExitNotice::~ExitNotice() { close(event_fd_); }

void ExitNotice::publish(const ExitReport& report)
{
    {
        std::lock_guard lock(mutex_);
        report_ = report;
    }
    const std::uint64_t one = 1;
    while (write(event_fd_, &one, sizeof one) < 0 && errno == EINTR) { }
}

std::optional<ExitReport> ExitNotice::report() const
{
    std::lock_guard lock(mutex_);
    return report_;
}

std::shared_ptr<ExitNotice> ChildReaper::watch(pid_t pid, int pidfd)
{
    std::shared_ptr<ExitNotice> notice;
    try {
        notice = std::make_shared<ExitNotice>();
    } catch (...) {
        close(pidfd);
        throw;
    }
    std::lock_guard lock(mutex_);
    watched_.emplace(pidfd, Watched{pid, notice});
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = pidfd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
        const int error = errno;
        watched_.erase(pidfd);
        close(pidfd);
        throw OsError(error);
    }
    return notice;
}

void ChildReaper::run()
{
    constexpr int batch = 64;
    epoll_event events[batch];
    while (true) {
        const int count = epoll_wait(epoll_fd_, events, batch, -1);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            logging::logger("exec::unix")->error("Watching children failed: {}", OsError(errno).what());
            return;
        }
        for (int i = 0; i < count; ++i) collect(events[i].data.fd);
    }
}

void ChildReaper::collect(int pidfd)
{
    siginfo_t info{};
    const int result = waitid(pidfd_id_type, static_cast<id_t>(pidfd), &info, WEXITED | WNOHANG);
    const int error = result == 0 ? 0 : errno;
    if (result == 0 && info.si_pid == 0) return; // still running

    Watched child;
    {
        std::lock_guard lock(mutex_);
        auto found = watched_.find(pidfd);
        if (found == watched_.end()) return;
        child = std::move(found->second);
        watched_.erase(found);
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
        close(pidfd);
    }

    const auto log = logging::logger("exec::unix");
    ExitReport report;
    if (error != 0) {
        log->trace("wait_for_child_process({}) failed: {}", child.pid, OsError(error).what());
        report.error = error;
    } else {
        log->trace("wait_for_child_process({}) waitpid returns {}", child.pid, describe_end(info));
        if (info.si_code == CLD_EXITED) report.status.code = info.si_status;
    }
    child.notice->publish(report);
}

} // namespace vendrel::exec
