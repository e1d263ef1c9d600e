#pragma once

#include <filesystem>
#include <ostream>

namespace vendrel::watch {

// Ordered by strength: a stronger mode covers whatever a weaker one does.
enum class WatchMode { One, Flat, Recursive };

std::ostream& operator<<(std::ostream& out, WatchMode mode);

// Whether a subscription of `watched` in `mode` wants an event about `path`; paths are compared
// component by component.
bool matches(WatchMode mode, const std::filesystem::path& watched, const std::filesystem::path& path);

} // namespace vendrel::watch
