/*
 * Turns a path into its resolved absolute form with realpath and refuses results that are not
 * valid UTF-8.
 */
#include "util/path_util.hpp"

#include "util/utf8.hpp"

#include <cstdlib>
#include <memory>

namespace vendrel::util::path_util {

boost::system::result<std::filesystem::path, std::error_code> canonicalize(const std::filesystem::path& path)
{
    // With a null buffer, realpath allocates the result, which `std::free` releases.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
        return std::error_code(errno, std::system_category());
    std::string_view text(resolved.get());
    if (!is_valid_utf8(text))
        return std::make_error_code(std::errc::illegal_byte_sequence);
    // A leading "\\?\" prefix is stripped from the result.
    if (text.starts_with("\\\\?\\"))
        text.remove_prefix(4);
    return std::filesystem::path(text);
}

} // namespace vendrel::util::path_util
