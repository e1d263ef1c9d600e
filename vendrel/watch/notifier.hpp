#pragma once

#include "watch/raw_event.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vendrel::watch {

// One inotify descriptor, read by a thread of its own. Every report goes to the handler on
// that thread, in kernel order; the handler must not block.
//
// A recursive watch covers every directory below its path, including those created later:
// when one appears, the notifier watches it and reports as created whatever was made inside
// it before its watch was in place. Symbolic links below a recursive watch are not followed.
class Notifier {
public:
    using Handler = std::function<void(NotifierReport)>;

    // Throws when the kernel refuses the descriptors or the thread.
    explicit Notifier(Handler handler);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Watches the path (following a symbolic link at the path itself). The system's error when
    // the kernel refuses the path or a directory below a recursive one.
    std::error_code watch(const std::filesystem::path& path, bool recursive);

    // True while a watch made for this path still watches what the path names now. A watch
    // the kernel dropped, or one left on a directory since deleted or moved away, does not,
    // even before the kernel's notice of it has been read.
    bool is_watching(const std::filesystem::path& path);

private:
    struct WatchedDir {
        std::filesystem::path path;
        bool recursive;
    };
    using Reports = std::vector<NotifierReport>;

    void add_watch(const std::filesystem::path& path, bool recursive, bool follow_link);
    void remember(int descriptor, const std::filesystem::path& path, bool recursive);
    void watch_below(const std::filesystem::path& dir, Reports* created);
    void forget(int descriptor);
    void forget_tree(const std::filesystem::path& top);
    void run();
    void read_events(Reports& reports);
    void handle_event(int descriptor, std::uint32_t mask, const char* name, Reports& reports);

    Handler handler_;
    int inotify_fd_;
    int wake_fd_;
    mutable std::mutex mutex_;
    std::unordered_map<int, WatchedDir> dirs_;
    std::map<std::filesystem::path, int> descriptors_;
    std::thread thread_;
};

} // namespace vendrel::watch
