#include "exec/child_reaper.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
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

// The epoll key of the wake-up descriptor; every other key is the number of a child (never 0).
constexpr std::uint64_t wake_key = 0;

// How often children nobody waits for are looked for.
constexpr auto sweep_interval = std::chrono::seconds(1);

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
    , wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (epoll_fd_ < 0 || wake_fd_ < 0) throw_last_os_error();
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = wake_key;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event) != 0) throw_last_os_error();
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
    watched_.insert_or_assign(pid, Watched{pidfd, notice});
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = static_cast<std::uint64_t>(pid);
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, pidfd, &event) != 0) {
        const int error = errno;
        watched_.erase(pid);
        close(pidfd);
        throw OsError(error);
    }
    return notice;
}

void ChildReaper::abandon(pid_t pid, const ExitNotice& notice)
{
    std::lock_guard lock(mutex_);
    const auto found = watched_.find(pid);
    if (found == watched_.end() || found->second.notice.get() != &notice) return; // already collected
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, found->second.pidfd, nullptr);
    close(found->second.pidfd);
    watched_.erase(found);
    look_for(pid);
}

void ChildReaper::release(pid_t pid)
{
    std::lock_guard lock(mutex_);
    look_for(pid);
}

void ChildReaper::look_for(pid_t pid)
{
    const bool first = abandoned_.empty();
    abandoned_.insert(pid);
    if (!first) return;
    const std::uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) { }
}

void ChildReaper::run()
{
    constexpr int batch = 64;
    epoll_event events[batch];
    auto next_sweep = std::chrono::steady_clock::now();
    while (true) {
        const int count = epoll_wait(epoll_fd_, events, batch, wait_timeout(next_sweep));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            logging::logger("exec::unix")->error("Watching children failed: {}", OsError(errno).what());
            return;
        }
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == wake_key) {
                std::uint64_t ignored = 0;
                [[maybe_unused]] const auto got = read(wake_fd_, &ignored, sizeof ignored);
                next_sweep = std::chrono::steady_clock::now() + sweep_interval;
                continue;
            }
            collect(static_cast<pid_t>(events[i].data.u64));
        }
        if (std::chrono::steady_clock::now() >= next_sweep) {
            collect_abandoned();
            next_sweep = std::chrono::steady_clock::now() + sweep_interval;
        }
    }
}

int ChildReaper::wait_timeout(std::chrono::steady_clock::time_point next_sweep)
{
    std::lock_guard lock(mutex_);
    if (abandoned_.empty()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_sweep - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

void ChildReaper::collect(pid_t pid)
{
    siginfo_t info{};
    int error = 0;
    Watched child;
    {
        std::lock_guard lock(mutex_);
        const auto found = watched_.find(pid);
        if (found == watched_.end()) return; // abandoned meanwhile: the sweep collects it
        const int result
            = waitid(pidfd_id_type, static_cast<id_t>(found->second.pidfd), &info, WEXITED | WNOHANG);
        error = result == 0 ? 0 : errno;
        if (result == 0 && info.si_pid == 0) return; // still running
        child = std::move(found->second);
        watched_.erase(found);
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, child.pidfd, nullptr);
        close(child.pidfd);
    }

    const auto log = logging::logger("exec::unix");
    ExitReport report;
    if (error != 0) {
        log->trace("wait_for_child_process({}) failed: {}", pid, OsError(error).what());
        report.error = error;
    } else {
        log->trace("wait_for_child_process({}) waitpid returns {}", pid, describe_end(info));
        if (info.si_code == CLD_EXITED) report.status.code = info.si_status;
    }
    child.notice->publish(report);
}

void ChildReaper::collect_abandoned()
{
    const auto log = logging::logger("exec::unix");
    std::lock_guard lock(mutex_);
    for (auto pid = abandoned_.begin(); pid != abandoned_.end();) {
        siginfo_t info{};
        const int result = waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG);
        if (result == 0 && info.si_pid == 0) {
            ++pid;
            continue;
        }
        if (result == 0) log->trace("wait_for_child_process({}) waitpid returns {}", *pid, describe_end(info));
        pid = abandoned_.erase(pid);
    }
}

} // namespace vendrel::exec
