#include "apis/temp_dirs.hpp"

#include "logging/logging.hpp"
#include "util/uid.hpp"

#include <sys/stat.h>

#include <cstdlib>

namespace vendrel::apis {
namespace {

std::filesystem::path system_temp_dir()
{
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

} // namespace

IoResult<std::filesystem::path> TempDirs::create()
{
    std::filesystem::path directory =
        system_temp_dir() / ("quenlo-" + std::string(util::UID::generate().as_str()));
    // Mode 0700: the directory is handed to one client and may receive its
    // files; other local users have no business in it.
    if (::mkdir(directory.c_str(), 0700) != 0) {
        return last_os_error();
    }
    std::lock_guard lock(mutex_);
    if (!directories_) {
        std::error_code ignored;
        std::filesystem::remove(directory, ignored);
        return make_error_code(PlainIoError::Disposed);
    }
    directories_->insert(directory.native());
    return directory;
}

void TempDirs::dispose()
{
    std::lock_guard lock(mutex_);
    if (!directories_) {
        return;
    }
    std::unordered_set<std::string> directories = std::move(*directories_);
    directories_.reset();
    for (const std::string& directory : directories) {
        // remove_all takes a missing path for done; one that vanished is
        // still worth the warning.
        struct stat status {};
        std::error_code error;
        if (::lstat(directory.c_str(), &status) != 0) {
            error = last_os_error();
        } else {
            std::filesystem::remove_all(directory, error);
        }
        if (error) {
            logging::logger("apis::fs_api")->warn("Failed to delete temp directory {}: {}", directory, io_error_text(error));
        }
    }
}

} // namespace vendrel::apis
