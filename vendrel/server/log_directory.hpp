#pragma once

#include "logging/log_directory.hpp"

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace vendrel::server {

// Creates the log directory with every missing parent, each with mode 0700 (at trace level the
// logs hold file contents and terminal input), opens it without following a link in its last
// component and checks it (logging::LogDirectory::fault). The error names the path and what is
// wrong with it.
boost::system::result<logging::LogDirectory, std::string> prepare_log_directory(std::string_view logs_path);

} // namespace vendrel::server
