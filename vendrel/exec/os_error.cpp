/*
 * Builds OsError's text from strerror and the number, throws it for the current errno, and looks
 * up symbolic error names in a table that a function-local static fills once. The namespace-scope
 * reference makes that fill happen at start-up.
 */
#include "exec/os_error.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vendrel::exec {
namespace {

constexpr int errno_table_size = 256;

const std::array<const char*, errno_table_size>& errno_names()
{
    static const auto table = [] {
        std::array<const char*, errno_table_size> names{};
        for (int error = 0; error < errno_table_size; ++error) names[error] = strerrorname_np(error);
        return names;
    }();
    return table;
}

// Filled before main runs, while the daemon is still single-threaded.
[[maybe_unused]] const auto& errno_names_ready = errno_names();

} // namespace

OsError::OsError(int error)
    : std::system_error(error, std::generic_category())
    , text_(fmt::format("{} (os error {})", std::strerror(error), error))
{
}

void throw_last_os_error()
{
    throw OsError(errno);
}

const char* errno_name(int error) noexcept
{
    const auto& names = errno_names();
    // Numbers outside 0 to 255, such as -1 or 300, and numbers the library has no name for give
    // "UNKNOWN" without calling the library.
    if (error < 0 || error >= errno_table_size || names[error] == nullptr) return "UNKNOWN";
    return names[error];
}

} // namespace vendrel::exec
