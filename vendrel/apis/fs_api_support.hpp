#pragma once

#include "logging/logging.hpp"

#include <filesystem>
#include <string>

namespace vendrel::apis {

// Logger of the file-system service.
inline const logging::Logger& fs_api_log()
{
    static const auto logger = logging::logger("apis::fs_api");
    return logger;
}

// The context an I/O failure on `local` is reported with.
inline std::string path_context(const std::filesystem::path& local)
{
    return "path: " + local.native();
}

} // namespace vendrel::apis
