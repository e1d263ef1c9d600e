#pragma once

#include "apis/io_result.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

namespace vendrel::apis {

// The temporary directories handed out to clients, deleted at shutdown.
class TempDirs {
public:
    // Creates "quenlo-" plus a fresh identifier under $TMPDIR (or /tmp),
    // readable by the daemon's user only, and records it. Fails with the
    // system's error, or after disposal.
    IoResult<std::filesystem::path> create();

    // Deletes every recorded directory with its content; later creations are
    // refused. A directory that cannot be deleted is logged and skipped. A
    // second disposal does nothing.
    void dispose();

private:
    std::mutex mutex_;
    std::optional<std::unordered_set<std::string>> directories_ {std::in_place};
};

} // namespace vendrel::apis
