#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstdint>
#include <filesystem>
#include <mutex>

namespace vendrel::logging {

// Appends records to "<dir>/vendrel.log". When a write takes the file past the size limit, the
// file becomes archive "vendrel.0.log", older archives move up one index, and the one that would
// reach `archive_count` is deleted. Files are created with mode 0600.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    static constexpr std::uintmax_t default_size_limit = 10 * 1024 * 1024;
    static constexpr int default_archive_count = 16;

    // Throws std::system_error when the log file cannot be opened.
    explicit RollingFileSink(std::filesystem::path directory, std::uintmax_t size_limit = default_size_limit,
                             int archive_count = default_archive_count);
    ~RollingFileSink() override;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::filesystem::path current_path() const;
    std::filesystem::path archive_path(int index) const;
    void open();
    void roll();

    const std::filesystem::path directory_;
    const std::uintmax_t size_limit_;
    const int archive_count_;
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

} // namespace vendrel::logging
