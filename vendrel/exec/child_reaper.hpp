#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

namespace vendrel::exec {

// Collects the children nobody waits for any more, so that none is left as a zombie. Such a
// child costs no descriptor: it is looked for by its number once a second until it has ended (an
// uncollected child keeps its number, so the number cannot name another process meanwhile).
// Signals are not used, so no handler interrupts blocking calls elsewhere in the daemon.
class ChildReaper {
public:
    static ChildReaper& instance();

    // Nobody waits for `pid`, a child of this process not collected yet: it is collected once it
    // ends.
    void release(pid_t pid);

private:
    ChildReaper();
    void run();
    void collect_abandoned();

    std::mutex mutex_;
    std::condition_variable abandoned_changed_;
    std::unordered_set<pid_t> abandoned_;
};

} // namespace vendrel::exec
