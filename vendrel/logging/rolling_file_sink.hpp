#pragma once

#include "logging/log_directory.hpp"

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <mutex>
#include <string>

namespace vendrel::logging {

// Appends records to "vendrel.log" in the directory. When a write takes the file past the size
// limit, the file becomes archive "vendrel.0.log", older archives move up one index, and the one
// that would reach `archive_count` is deleted. Every file is opened and renamed inside the
// directory (see LogDirectory::open_for_append).
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uintmax_t default_size_limit = 10 * 1024 * 1024;
    static constexpr int default_archive_count = 16;

    // Throws what LogDirectory::open_for_append throws when the log file cannot be used.
    explicit RollingFileSink(LogDirectory directory, std::uintmax_t size_limit = default_size_limit,
                             int archive_count = default_archive_count);
    ~RollingFileSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    static std::string archive_name(int index);
    void open();
    void roll();

    const LogDirectory directory_;
    const std::uintmax_t size_limit_;
    const int archive_count_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

} // namespace vendrel::logging
