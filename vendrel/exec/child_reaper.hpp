#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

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
// One thread watches the process descriptors of all children with a level-triggered epoll set;
// the runtime's own reactor is edge-triggered and would miss an end that happens before a wait
// is queued. Signals are not used, so no handler interrupts blocking calls elsewhere in the
// daemon.
class ChildReaper {
public:
    static ChildReaper& instance();

    // Starts watching `pid`, a child of this process, described by `pidfd` (which the reaper
    // takes over). The notice receives its end.
    std::shared_ptr<ExitNotice> watch(pid_t pid, int pidfd);

private:
    ChildReaper();
    void run();
    void collect(int pidfd);

    struct Watched {
        pid_t pid;
        std::shared_ptr<ExitNotice> notice;
    };

    int epoll_fd_ = -1;
    std::mutex mutex_;
    std::unordered_map<int, Watched> watched_; // by process descriptor
};

} // namespace vendrel::exec
