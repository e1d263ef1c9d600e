#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vendrel::logging {

// The directory of the log files, held open: they are opened, renamed and removed relative to it,
// never through its path again, so nothing done to the path later redirects them.
// A file opened for appending, and its size at that moment.
struct AppendedFile {
    int fd;
    std::uintmax_t size;
};

class LogDirectory {
public:
    static constexpr std::string_view log_file_name = "vendrel.log";

    // Takes ownership of `fd`, an open directory; `path` names it in messages.
    LogDirectory(int fd, std::filesystem::path path);
    LogDirectory(LogDirectory&& other) noexcept;
    LogDirectory& operator=(LogDirectory&&) = delete;
    ~LogDirectory();

    const std::filesystem::path& path() const { return path_; }

    // Why the logs may not go here, or nothing. At trace level they hold file contents and
    // terminal input, so only the daemon's user may control the directory: it must belong to the
    // effective uid or root and be writable by neither group nor others, and a log file already in
    // it must pass `file_fault`.
    std::optional<std::string> fault() const;

    // Opens `name` for appending, creating it with mode 0600. A link is not followed, and a file
    // that fails `file_fault` is not used. Throws std::system_error when it cannot be opened and
    // std::runtime_error when it is not to be trusted.
    AppendedFile open_for_append(std::string_view name) const;

    // Failures are ignored: a missing entry is normal, and a file that stays is appended to.
    void rename(std::string_view from, std::string_view to) const;
    void remove(std::string_view name) const;

private:
    // Why the directory's entry `name`, with status `status`, must not be written: it is not a
    // regular file of the effective uid with one link.
    std::optional<std::string> file_fault(std::string_view name, const struct stat& status) const;

    int fd_;
    std::filesystem::path path_;
};

} // namespace vendrel::logging
