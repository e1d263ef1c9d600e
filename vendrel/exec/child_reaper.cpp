#include "exec/child_reaper.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include <sys/epoll.h>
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

std::shared_ptr<ExitChannel> ChildReaper::watch(
    const boost::asio::any_io_executor& executor, pid_t pid, int pidfd)
{
    auto channel = std::make_shared<ExitChannel>(executor, 1);
    std::lock_guard lock(mutex_);
    watched_.emplace(pidfd, Watched{pid, channel});
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = pidfd;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
        const int error = errno;
        watched_.erase(pidfd);
        close(pidfd);
        throw OsError(error);
    }
    return channel;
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
    const auto channel = child.channel.lock();
    if (error != 0) {
        log->trace("wait_for_child_process({}) failed: {}", child.pid, OsError(error).what());
        if (channel)
            channel->try_send(
                boost::system::error_code(error, boost::system::system_category()), ExitStatus{});
        return;
    }
    log->trace("wait_for_child_process({}) waitpid returns {}", child.pid, describe_end(info));
    ExitStatus status;
    if (info.si_code == CLD_EXITED) status.code = info.si_status;
    if (channel) channel->try_send(boost::system::error_code{}, status);
}

} // namespace vendrel::exec
