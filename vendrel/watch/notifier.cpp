#include "watch/notifier.hpp"

#include "watch/os_error.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vendrel::watch {
namespace {

namespace fs = std::filesystem;

// Access events (open, read, close) are never asked for: they change nothing.
constexpr std::uint32_t kEventMask
    = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

[[noreturn]] void throw_errno(int error)
{
    throw std::system_error(error, std::system_category());
}

// For failures that reach a person: the system's text with the error number.
[[noreturn]] void throw_os_error(int error)
{
    throw std::runtime_error(os_error_text(std::error_code(error, std::system_category())));
}

bool is_within(const fs::path& top, const fs::path& path)
{
    return std::mismatch(top.begin(), top.end(), path.begin(), path.end()).first == top.end();
}

RawEventKind kind_of(std::uint32_t mask)
{
    if (mask & (IN_CREATE | IN_MOVED_TO))
        return RawEventKind::Create;
    if (mask & (IN_DELETE | IN_DELETE_SELF | IN_MOVED_FROM | IN_MOVE_SELF))
        return RawEventKind::Remove;
    if (mask & (IN_MODIFY | IN_ATTRIB))
        return RawEventKind::Modify;
    return RawEventKind::Other;
}

// A directory below a recursive watch that vanished, turned out not to be a directory, or
// cannot be read is skipped; anything else (such as the kernel's watch limit) is a failure.
bool is_skippable(const std::system_error& error)
{
    const int code = error.code().value();
    return code == ENOENT || code == ENOTDIR || code == EACCES || code == ELOOP;
}

} // namespace

Notifier::Notifier(Handler handler)
    : handler_(std::move(handler)), inotify_fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), wake_fd_(-1)
{
    if (inotify_fd_ < 0)
        throw_os_error(errno);
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        const int error = errno;
        close(inotify_fd_);
        throw_os_error(error);
    }
    thread_ = std::thread([this] { run(); });
}

Notifier::~Notifier()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_fd_, &one, sizeof one);
    thread_.join();
    close(wake_fd_);
    close(inotify_fd_);
}

std::error_code Notifier::watch(const fs::path& path, bool recursive)
{
    std::lock_guard lock(mutex_);
    try {
        add_watch(path, recursive, true);
        if (recursive)
            watch_below(path, nullptr);
    } catch (const std::system_error& failure) {
        return failure.code();
    }
    return {};
}

bool Notifier::is_watching(const fs::path& path)
{
    std::lock_guard lock(mutex_);
    if (!descriptors_.contains(path))
        return false;
    // Inode numbers are reused at once, so only the kernel can tell whether the inode the path
    // names now is the one watched: it refuses a second watch of it.
    const int descriptor = inotify_add_watch(inotify_fd_, path.c_str(), kEventMask | IN_MASK_CREATE);
    if (descriptor < 0)
        return errno == EEXIST;
    remember(descriptor, path, false);
    return false;
}

void Notifier::add_watch(const fs::path& path, bool recursive, bool follow_link)
{
    const int descriptor
        = inotify_add_watch(inotify_fd_, path.c_str(), kEventMask | (follow_link ? 0 : IN_DONT_FOLLOW));
    if (descriptor < 0)
        throw_errno(errno);
    remember(descriptor, path, recursive);
}

// The kernel hands out one descriptor per inode, so a path that names an already watched
// directory shares its entry.
void Notifier::remember(int descriptor, const fs::path& path, bool recursive)
{
    auto [dir, inserted] = dirs_.try_emplace(descriptor, WatchedDir{path, recursive});
    if (!inserted) {
        dir->second.path = path;
        dir->second.recursive = dir->second.recursive || recursive;
    }
    descriptors_[path] = descriptor;
}

// Each directory is watched before it is listed, so an entry made in between shows up either
// in the listing or as an event of its own (possibly both).
void Notifier::watch_below(const fs::path& dir, Reports* created)
{
    std::vector<fs::path> pending{dir};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        for (fs::directory_iterator entry(current, error), end; !error && entry != end; entry.increment(error)) {
            if (created)
                created->emplace_back(std::in_place_type<RawEvent>, RawEventKind::Create, std::vector{entry->path()});
            std::error_code type_error;
            if (entry->symlink_status(type_error).type() != fs::file_type::directory)
                continue;
            try {
                add_watch(entry->path(), true, false);
                pending.push_back(entry->path());
            } catch (const std::system_error& failure) {
                if (!is_skippable(failure))
                    throw;
            }
        }
    }
}

void Notifier::forget(int descriptor)
{
    const auto dir = dirs_.find(descriptor);
    if (dir == dirs_.end())
        return;
    inotify_rm_watch(inotify_fd_, descriptor);
    const auto by_path = descriptors_.find(dir->second.path);
    if (by_path != descriptors_.end() && by_path->second == descriptor)
        descriptors_.erase(by_path);
    dirs_.erase(dir);
}

// The watches of a tree that moved away report under paths that no longer name them.
void Notifier::forget_tree(const fs::path& top)
{
    std::vector<int> stale;
    for (const auto& [descriptor, dir] : dirs_) {
        if (is_within(top, dir.path))
            stale.push_back(descriptor);
    }
    for (const int descriptor : stale)
        forget(descriptor);
}

void Notifier::run()
{
    pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            handler_(NotifierError{std::error_code(errno, std::system_category()).message()});
            return;
        }
        if (fds[1].revents != 0)
            return;
        Reports reports;
        {
            std::lock_guard lock(mutex_);
            read_events(reports);
        }
        for (auto& report : reports)
            handler_(std::move(report));
    }
}

void Notifier::read_events(Reports& reports)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t length = read(inotify_fd_, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (const char* at = buffer; at < buffer + length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            handle_event(event->wd, event->mask, event->len > 0 ? event->name : "", reports);
            at += sizeof(inotify_event) + event->len;
        }
    }
}

void Notifier::handle_event(int descriptor, std::uint32_t mask, const char* name, Reports& reports)
{
    if (mask & IN_Q_OVERFLOW) {
        reports.emplace_back(std::in_place_type<NotifierError>, "inotify event queue overflowed, events were lost");
        return;
    }
    const auto dir = dirs_.find(descriptor);
    if (dir == dirs_.end())
        return;
    if (mask & IN_IGNORED) {
        // The kernel dropped the watch: its directory was deleted or unmounted.
        const auto by_path = descriptors_.find(dir->second.path);
        if (by_path != descriptors_.end() && by_path->second == descriptor)
            descriptors_.erase(by_path);
        dirs_.erase(dir);
        return;
    }
    const fs::path path = *name ? dir->second.path / name : dir->second.path;
    const bool recursive = dir->second.recursive;
    reports.emplace_back(std::in_place_type<RawEvent>, kind_of(mask), std::vector{path});
    const bool is_dir = mask & IN_ISDIR;
    if ((is_dir && (mask & IN_MOVED_FROM)) || (mask & IN_MOVE_SELF))
        forget_tree(path);
    if (!is_dir || !recursive || !(mask & (IN_CREATE | IN_MOVED_TO)))
        return;
    try {
        add_watch(path, true, false);
        watch_below(path, &reports);
    } catch (const std::system_error& failure) {
        if (is_skippable(failure))
            return;
        reports.emplace_back(std::in_place_type<NotifierError>,
            "failed to watch " + path.string() + ": " + os_error_text(failure.code()));
    }
}

} // namespace vendrel::watch
