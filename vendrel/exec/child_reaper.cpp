/*
 * Collects children that no handle waits for any more. release adds a number to a shared set under
 * the mutex and wakes the single background thread. That thread waits a second after each wake-up,
 * then tries every number in the set without blocking.
 */
#include "exec/child_reaper.hpp"

#include <chrono>
#include <thread>

#include <sys/wait.h>

#include "exec/exit_status.hpp"
#include "logging/logging.hpp"

namespace vendrel::exec {
namespace {

// How often children nobody waits for are looked for.
constexpr auto sweep_interval = std::chrono::seconds(1);

} // namespace

ChildReaper& ChildReaper::instance()
{
    // Never destroyed: its thread runs until the process ends.
    static ChildReaper* const reaper = new ChildReaper();
    return *reaper;
}

ChildReaper::ChildReaper()
{
    // The detached thread keeps `this`, which stays valid because instance never deletes the
    // reaper.
    std::thread([this] { run(); }).detach();
}

void ChildReaper::release(pid_t pid)
{
    std::lock_guard lock(mutex_);
    abandoned_.insert(pid);
    abandoned_changed_.notify_one();
}

void ChildReaper::run()
{
    while (true) {
        {
            std::unique_lock lock(mutex_);
            // Sleeps only while the set is empty; while numbers remain, the loop sweeps once a
            // second.
            abandoned_changed_.wait(lock, [this] { return !abandoned_.empty(); });
        }
        std::this_thread::sleep_for(sweep_interval);
        collect_abandoned();
    }
}

void ChildReaper::collect_abandoned()
{
    const auto log = logging::logger("exec::unix");
    std::lock_guard lock(mutex_);
    for (auto pid = abandoned_.begin(); pid != abandoned_.end();) {
        siginfo_t info{};
        const int result = waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOHANG);
        // A running child is kept for the next sweep. Any other outcome, an end or a failed
        // waitid, drops the number, and only an end is logged.
        if (result == 0 && info.si_pid == 0) {
            ++pid;
            continue;
        }
        if (result == 0) log->trace("wait_for_child_process({}) waitpid returns {}", *pid, describe_end(info));
        pid = abandoned_.erase(pid);
    }
}

} // namespace vendrel::exec
