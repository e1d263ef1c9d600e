#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "exec/exit_status.hpp"

namespace vendrel::exec {

// How a child ended as the reaper found it: its status, or the errno that kept it from being
// collected.
struct ExitReport {
    ExitStatus status;
    int error = 0;
};

// Where the reaper leaves one child's end, and an event descriptor that becomes readable once it
// is there. The reaper touches nothing of the runtime: whoever waits may have shut its runtime
// down by the time the child ends.
class ExitNotice {
public:
    ExitNotice();
    ~ExitNotice();
    ExitNotice(const ExitNotice&) = delete;
    ExitNotice& operator=(const ExitNotice&) = delete;

    void publish(const ExitReport& report);
    std::optional<ExitReport> report() const;
    int event_fd() const { return event_fd_; }

private:
    int event_fd_;
    mutable std::mutex mutex_;
    std::optional<ExitReport> report_;
};

// Collects every started child exactly once, as soon as it ends, whether or not anybody still
// waits for it: no child is left as a zombie, and no process is ever signalled by a number the
// system may have handed to another process.
//
// One thread watches the process descriptors of the children somebody waits for with a
// level-triggered epoll set; the runtime's own reactor is edge-triggered and would miss an end
// that happens before a wait is queued. A child nobody waits for any more costs no descriptor: it
// is looked for by its number once a second until it has ended (an uncollected child keeps its
// number, so the number cannot name another process meanwhile). Signals are not used, so no
// handler interrupts blocking calls elsewhere in the daemon.
class ChildReaper {
public:
    static ChildReaper& instance();

    // Starts watching `pid`, a child of this process, described by `pidfd` (which the reaper
    // takes over). The notice receives its end.
    std::shared_ptr<ExitNotice> watch(pid_t pid, int pidfd);

    // Nobody waits for `pid` through `notice` any more: the reaper lets go of the notice and of
    // the process descriptor at once, and still collects the child when it ends.
    void abandon(pid_t pid, const ExitNotice& notice);

    // Nobody waits for `pid`, a child of this process that the reaper does not watch: it is
    // collected once it ends.
    void release(pid_t pid);

private:
    ChildReaper();
    void run();
    // Milliseconds to wait for an event: for ever while no abandoned child is looked for.
    int wait_timeout(std::chrono::steady_clock::time_point next_sweep);
    void collect(pid_t pid);
    void collect_abandoned();
    // Adds `pid` to the children looked for by number; the caller holds the mutex.
    void look_for(pid_t pid);

    struct Watched {
        int pidfd;
        std::shared_ptr<ExitNotice> notice;
    };

    int epoll_fd_ = -1;
    int wake_fd_ = -1; // readable once the first child has been abandoned
    std::mutex mutex_;
    std::unordered_map<pid_t, Watched> watched_;
    std::unordered_set<pid_t> abandoned_;
};

} // namespace vendrel::exec
