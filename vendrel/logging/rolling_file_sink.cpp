/*
 * An spdlog sink that writes formatted records straight to a descriptor and rotates by size.
 * base_sink locks its mutex around sink_it_, so fd_ and size_ change only under it. open takes the
 * descriptor and current size from LogDirectory, and once a record takes the size past the limit,
 * roll shifts the archives and reopens a fresh file.
 */
#include "logging/rolling_file_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace vendrel::logging {

RollingFileSink::RollingFileSink(LogDirectory directory, std::uintmax_t size_limit, int archive_count)
    : directory_(std::move(directory)), size_limit_(size_limit), archive_count_(archive_count)
{
    open();
}

RollingFileSink::~RollingFileSink()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::string RollingFileSink::archive_name(int index)
{
    // Index 0 is the newest archive.
    return "vendrel." + std::to_string(index) + ".log";
}

void RollingFileSink::open()
{
    const auto file = directory_.open_for_append(LogDirectory::log_file_name);
    fd_ = file.fd;
    size_ = file.size;
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg)
{
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const char* data = formatted.data();
    std::size_t left = formatted.size();
    // write may store fewer bytes than asked or be interrupted by a signal, so the loop continues
    // until every byte is written.
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(),
                                    "write to " + (directory_.path() / LogDirectory::log_file_name).string());
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        size_ += static_cast<std::uintmax_t>(written);
    }
    // Strictly greater: with limit 10 and 6-byte records, the first leaves 6 and the second makes
    // 12, which rolls.
    if (size_ > size_limit_)
        roll();
}

// Missing archives are normal (fewer rolls so far); a failed rename of the current file leaves it
// in place, so records keep being appended to it and the next write tries again.
void RollingFileSink::roll()
{
    // With archive_count 3: remove vendrel.2.log, rename 1 to 2, then 0 to 1, then the current
    // file to 0.
    directory_.remove(archive_name(archive_count_ - 1));
    for (int index = archive_count_ - 2; index >= 0; --index)
        directory_.rename(archive_name(index), archive_name(index + 1));
    ::close(fd_);
    // Reset so the destructor does not close the descriptor again if open throws.
    fd_ = -1;
    directory_.rename(LogDirectory::log_file_name, archive_name(0));
    open();
}

} // namespace vendrel::logging
