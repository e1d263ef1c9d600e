#pragma once

#include "util/lifetime.hpp"

#include <boost/system/result.hpp>

#include <filesystem>
#include <system_error>

namespace vendrel::util::fs_util {

enum class CopyError {
    // A source entry that is neither a directory nor a regular file (FIFO, device, socket):
    // reading it might never end.
    SpecialFile = 1,
};

std::error_code make_error_code(CopyError error);

// Copies the tree at `source` to `target`, which must not exist yet (its parent must). Symbolic
// links are followed. Each directory gets its source's permission bits once its children are
// copied, so read-only trees copy too. Stops at the first error; stops with operation_canceled
// when `lifetime` ends, keeping what was copied so far. Both paths must be absolute.
boost::system::result<void, std::error_code> copy_directory(const std::filesystem::path& source,
                                                            const std::filesystem::path& target,
                                                            const LifetimeHandle& lifetime);

} // namespace vendrel::util::fs_util

template <>
struct std::is_error_code_enum<vendrel::util::fs_util::CopyError> : std::true_type {};
