#pragma once

#include <boost/system/result.hpp>

#include <filesystem>
#include <system_error>

namespace vendrel::util::path_util {

// The canonical absolute form of `path` (links resolved, "." and ".." removed), or the system's
// error. A result that is not valid UTF-8 is refused with EILSEQ: paths travel as JSON text.
boost::system::result<std::filesystem::path, std::error_code> canonicalize(const std::filesystem::path& path);

} // namespace vendrel::util::path_util
