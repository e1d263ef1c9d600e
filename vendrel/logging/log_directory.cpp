/*
 * Checks and uses a directory held open by descriptor for the log files. fault vets the directory
 * and any existing log file, and open_for_append opens or creates an entry relative to the
 * descriptor, then applies the same file_fault rules to the opened descriptor, so a file swapped
 * in after the check is still caught. rename and remove act through the same descriptor and ignore
 * failures. The descriptor is closed on destruction unless it was moved away.
 */
#include "logging/log_directory.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace vendrel::logging {

namespace {

std::string os_error(int error)
{
    // The system message followed by the raw errno value, used in every OS failure text here.
    return fmt::format("{} (os error {})", std::system_category().message(error), error);
}

} // namespace

LogDirectory::LogDirectory(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

// The moved-from object gets -1, so its destructor closes nothing.
LogDirectory::LogDirectory(LogDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

LogDirectory::~LogDirectory()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<std::string> LogDirectory::fault() const
{
    struct stat status {};
    // fstat on the descriptor checks the directory actually held, not whatever the path names now.
    if (::fstat(fd_, &status) != 0)
        return fmt::format("{}: {}", path_.string(), os_error(errno));
    if (!S_ISDIR(status.st_mode))
        return fmt::format("{} is not a directory", path_.string());
    // Root is accepted as owner besides the effective uid.
    if (status.st_uid != ::geteuid() && status.st_uid != 0)
        return fmt::format("{} belongs to uid {}, not to the daemon's uid {} or root", path_.string(), status.st_uid,
                           ::geteuid());
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fmt::format("{} is writable by group or others (mode {:04o})", path_.string(), status.st_mode & 07777);
    const std::string name(log_file_name);
    // AT_SYMLINK_NOFOLLOW makes a symbolic link named like the log file show up as a link, not as
    // its target; a missing file is no fault, since it will be created.
    if (::fstatat(fd_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(fmt::format("{}: {}", (path_ / name).string(), os_error(errno)));
    return file_fault(name, status);
}

std::optional<std::string> LogDirectory::file_fault(std::string_view name, const struct stat& status) const
{
    const auto path = (path_ / name).string();
    if (S_ISLNK(status.st_mode))
        return fmt::format("{} is a symbolic link", path);
    if (!S_ISREG(status.st_mode))
        return fmt::format("{} is not a regular file", path);
    if (status.st_uid != ::geteuid())
        return fmt::format("{} belongs to uid {}, not to the daemon's uid {}", path, status.st_uid, ::geteuid());
    // A second hard link would give another name, possibly outside this directory, to the same log
    // contents.
    if (status.st_nlink != 1)
        return fmt::format("{} has {} hard links", path, status.st_nlink);
    return std::nullopt;
}

// O_NONBLOCK and O_NOCTTY: a FIFO or a device in the file's place neither blocks the open nor
// becomes the controlling terminal; the status check then refuses it.
AppendedFile LogDirectory::open_for_append(std::string_view name) const
{
    const std::string entry(name);
    const int fd = ::openat(fd_, entry.c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), (path_ / name).string());
    struct stat status {};
    // The status comes from the descriptor just opened, so it describes the file that will be
    // written; if fstat fails, its error becomes the fault.
    const auto fault = ::fstat(fd, &status) == 0 ? file_fault(name, status)
                                                 : fmt::format("{}: {}", (path_ / name).string(), os_error(errno));
    if (!fault)
        return {fd, static_cast<std::uintmax_t>(status.st_size)};
    ::close(fd);
    throw std::runtime_error(*fault);
}

void LogDirectory::rename(std::string_view from, std::string_view to) const
{
    ::renameat(fd_, std::string(from).c_str(), fd_, std::string(to).c_str());
}

void LogDirectory::remove(std::string_view name) const
{
    ::unlinkat(fd_, std::string(name).c_str(), 0);
}

} // namespace vendrel::logging
