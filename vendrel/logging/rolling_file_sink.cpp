#include "logging/rolling_file_sink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vendrel::logging {

namespace {

[[noreturn]] void throw_errno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

RollingFileSink::RollingFileSink(std::filesystem::path directory, std::uintmax_t size_limit, int archive_count)
    : directory_(std::move(directory)), size_limit_(size_limit), archive_count_(archive_count)
{
    open();
}

RollingFileSink::~RollingFileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::filesystem::path RollingFileSink::current_path() const
{
    return directory_ / "vendrel.log";
}

std::filesystem::path RollingFileSink::archive_path(int index) const
{
    return directory_ / ("vendrel." + std::to_string(index) + ".log");
}

void RollingFileSink::open()
{
    const auto path = current_path();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        throw_errno(path.string());
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), path.string());
    }
    fd_ = fd;
    size_ = static_cast<std::uintmax_t>(status.st_size);
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const char* data = formatted.data();
    std::size_t left = formatted.size();
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw_errno("write to " + current_path().string());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uintmax_t>(written);
    }
    if (size_ > size_limit_)
        roll();
}

// Missing archives are normal (fewer rolls so far); a failed rename of the current file leaves it
// in place, so records keep being appended to it and the next write tries again.
void RollingFileSink::roll()
{
    std::error_code ignored;
    std::filesystem::remove(archive_path(archive_count_ - 1), ignored);
    for (int index = archive_count_ - 2; index >= 0; --index)
        std::filesystem::rename(archive_path(index), archive_path(index + 1), ignored);
    ::close(fd_);
    fd_ = -1;
    std::filesystem::rename(current_path(), archive_path(0), ignored);
    open();
}

} // namespace vendrel::logging
