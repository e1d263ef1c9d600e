#pragma once

#include <boost/system/result.hpp>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace vendrel::server {

// Creates the log directory with every missing parent, each with mode 0700 (at trace level the
// logs hold file contents and terminal input), and returns its canonical path. An existing
// directory is accepted as it is.
boost::system::result<std::filesystem::path, std::error_code> prepare_log_directory(std::string_view logs_path);

} // namespace vendrel::server
