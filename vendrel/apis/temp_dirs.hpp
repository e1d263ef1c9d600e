#pragma once

#include "apis/io_result.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace vendrel::apis {

// The temporary directories handed out to clients, deleted at shutdown.
class TempDirs {
public:
    // Reports a directory that could not be deleted at disposal.
    using DeleteFailureLog = std::function<void(const std::filesystem::path&, const std::string& error_text)>;

    explicit TempDirs(DeleteFailureLog log_delete_failure);

    // Creates "quenlo-" plus a fresh identifier under $TMPDIR (or /tmp),
    // readable by the daemon's user only, and records it. Fails with the
    // system's error, or after disposal.
    IoResult<std::filesystem::path> create();

    // Deletes every recorded directory with its content; later creations are
    // refused. A second disposal does nothing.
    void dispose();

private:
    DeleteFailureLog log_delete_failure_;
    std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> directories_ {std::in_place};
};

} // namespace vendrel::apis
