#include "server/log_directory.hpp"

#include "util/path_util.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace vendrel::server {

boost::system::result<std::filesystem::path, std::error_code> prepare_log_directory(std::string_view logs_path)
{
    const std::filesystem::path path(logs_path);
    std::filesystem::path prefix;
    for (const auto& component : path) {
        prefix /= component;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return std::error_code(errno, std::system_category());
    }
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        return error ? error : std::make_error_code(std::errc::not_a_directory);
    return util::path_util::canonicalize(path);
}

} // namespace vendrel::server
