#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

#include "exec/exit_status.hpp"

namespace vendrel::exec {

// Delivers one child's end: its status, or the error that kept it from being
// collected.
using ExitChannel
    = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, ExitStatus)>;

// Collects every started child exactly once, as soon as it ends, whether or not
// anybody still waits for it: no child is left as a zombie, and no process is
// ever signalled by a number the system may have handed to another process.
//
// One thread watches the process descriptors of all children with a
// level-triggered epoll set; the runtime's own reactor is edge-triggered and
// would miss an end that happens before a wait is queued. Signals are not used,
// so no handler interrupts blocking calls elsewhere in the daemon.
class ChildReaper {
public:
    static ChildReaper& instance();

    // Starts watching `pid`, a child of this process, described by `pidfd`
    // (which the reaper takes over). The returned channel receives its end once;
    // the reaper keeps no hold on it, so releasing it only drops the news.
    std::shared_ptr<ExitChannel> watch(const boost::asio::any_io_executor& executor, pid_t pid, int pidfd);

private:
    ChildReaper();
    void run();
    void collect(int pidfd);

    struct Watched {
        pid_t pid;
        std::weak_ptr<ExitChannel> channel;
    };

    int epoll_fd_ = -1;
    std::mutex mutex_;
    std::unordered_map<int, Watched> watched_; // by process descriptor
};

} // namespace vendrel::exec
