#pragma once

#include "apis/protocol_path.hpp"
#include "apis/sha1.hpp"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace vendrel::apis {

// The file-system error on the failure side of every result of the
// file-system service.
struct IOError {
    enum class Type { FileNotFound, PermissionDenied, FileAlreadyExists, FileHashMismatch, Other };

    Type type = Type::Other;
    std::string message;
    Sha1Digest actual_hash {}; // FileHashMismatch only
};

// Message: the error's text, then ", " and the context when there is one.
IOError io_error_with_context(std::error_code error, std::optional<std::string_view> context);

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const IOError& error);

// What a write or copy expects of its target.
enum class OpenMode { Create, Existing, New };

std::string_view debug_text(OpenMode mode);

// Reads "New" or {"New": null}; throws JsonReadError.
OpenMode read_open_mode(const boost::json::value& json);

struct FileAttributes {
    bool is_directory = false;
    bool is_special = false;
    bool is_symlink = false;
    bool is_readonly = false;
    bool is_hidden = false;
    bool case_sensitivity = true;
    std::uint64_t length = 0;
    std::uint64_t last_modified = 0; // milliseconds since the epoch, 0 before it

    static FileAttributes from_metadata(const struct stat& status, bool hidden);
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const FileAttributes& attributes);

// True when the path's final name is valid UTF-8 and begins with ".".
bool is_hidden_name(const std::filesystem::path& path);

// One entry of a directory listing.
struct FileInfo {
    std::string name;
    bool is_directory = false;
    std::optional<FileAttributes> attributes;
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const FileInfo& info);

// Identity of the daemon and facts about its host.
struct QrdGreeting {
    std::string qrd_id;
    std::string host_name;
};

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const QrdGreeting& greeting);

} // namespace vendrel::apis
