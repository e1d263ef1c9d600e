#pragma once

#include <sys/types.h>

#include "exec/launch_plan.hpp"

namespace vendrel::exec {

// A child just started, until a ChildProcess takes it over. Released
// without being taken (its call went away while it started), it is left to the reaper, which
// collects it once it ends.
class StartedChild {
public:
    StartedChild(pid_t pid, int pidfd)
        : pid_(pid)
        , pidfd_(pidfd)
    {
    }
    StartedChild(StartedChild&& other) noexcept;
    StartedChild& operator=(StartedChild&&) = delete;
    ~StartedChild();

    pid_t pid() const { return pid_; }
    // Hands over the child's process descriptor, and with it the duty to collect the child.
    int take_pidfd();

private:
    pid_t pid_;
    int pidfd_; // -1 once taken
};

// Starts a child that runs `plan` with `stdio`, the way posix_spawn does: the child shares the
// daemon's memory, on a stack of its own, until it executes its program, and the calling thread
// waits until it has done so or ended. Nothing of the daemon is copied, so a start costs the
// same however many threads and however much memory the daemon has. Throws OsError when no child
// could be created, or when a pipes child could not run its program (that child has then been
// collected).
StartedChild start_child(const LaunchPlan& plan, const ChildStdio& stdio);

} // namespace vendrel::exec
