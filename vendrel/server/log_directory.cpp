/*
 * Creates the log directory one path component at a time, then opens the final path as a directory
 * without following a link in its last component. The descriptor and the canonical path go to
 * logging::LogDirectory, whose own fault check decides the result. Every failure comes back as
 * text naming the path and the cause.
 */
#include "server/log_directory.hpp"

#include "util/path_util.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace vendrel::server {

namespace {

std::string failure(const std::filesystem::path& path, std::error_code error)
{
    return fmt::format("{}: {} (os error {})", path.string(), error.message(), error.value());
}

std::string failure(const std::filesystem::path& path, int error)
{
    return failure(path, std::error_code(error, std::system_category()));
}

// A trailing separator would make the kernel follow a link in the last component all the same.
std::filesystem::path without_trailing_separators(std::string_view logs_path)
{
    // The size test keeps a lone "/" intact: "logs//" becomes "logs", but "/" stays "/".
    while (logs_path.size() > 1 && logs_path.ends_with('/'))
        logs_path.remove_suffix(1);
    return std::filesystem::path(logs_path);
}

} // namespace

boost::system::result<logging::LogDirectory, std::string> prepare_log_directory(std::string_view logs_path)
{
    const auto path = without_trailing_separators(logs_path);
    std::filesystem::path prefix;
    for (const auto& component : path) {
        prefix /= component;
        // EEXIST passes for every prefix, even one that is a plain file; the O_DIRECTORY open
        // below then refuses that case. An existing directory keeps its own mode, and a new one
        // gets 0700 subject to the umask.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return failure(prefix, errno);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // errno is saved first because lstat may overwrite it.
        const int error = errno;
        struct stat status {};
        // O_NOFOLLOW makes the open fail on a link. lstat turns that case into a plain message,
        // and any other failure keeps the saved errno.
        if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode))
            return fmt::format("{} is a symbolic link", path.string());
        return failure(path, error);
    }
    auto canonical = util::path_util::canonicalize(path);
    if (!canonical) {
        ::close(fd);
        return failure(path, canonical.error());
    }
    logging::LogDirectory directory(fd, std::move(*canonical));
    if (auto fault = directory.fault())
        return *std::move(fault);
    return directory;
}

} // namespace vendrel::server
