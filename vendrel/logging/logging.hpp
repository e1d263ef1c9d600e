#pragma once

#include "logging/log_directory.hpp"
#include "logging/log_spec.hpp"

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vendrel::logging {

using Logger = std::shared_ptr<spdlog::logger>;

// The logger of a module path ("server", "rpc::socket", ...). Its records carry the path, and its
// level is the one the installed spec resolves for it; installing a configuration later updates
// loggers handed out earlier. Cheap to call repeatedly; callers usually keep the result.
Logger logger(std::string_view module_path);

// A finished configuration: the directives and the sinks every logger writes to.
struct LogConfig {
    LogSpec spec;
    std::vector<spdlog::sink_ptr> sinks;
};

// Builds the configuration: the console on standard output and, with a directory, the rolling
// file "vendrel.log" in it (then the console shows errors only). A log file that cannot be
// created is reported on standard output and left out. Throws std::runtime_error with the
// ConfigError text when the directives name a module path that is not a logger name.
LogConfig init_logging(const LogSpec& spec, std::optional<LogDirectory> directory);

// Makes `config` the process-wide configuration of every logger.
void install_logging(LogConfig config);

} // namespace vendrel::logging
