#include "apis/fs_types.hpp"

#include "apis/debug_text.hpp"
#include "apis/json_read_error.hpp"
#include "apis/platform.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <openssl/evp.h>

namespace vendrel::apis {
namespace {

namespace json = boost::json;

std::string_view wire_name(IOError::Type type)
{
    switch (type) {
    case IOError::Type::FileNotFound: return "FileNotFound";
    case IOError::Type::PermissionDenied: return "PermissionDenied";
    case IOError::Type::FileAlreadyExists: return "FileAlreadyExists";
    case IOError::Type::FileHashMismatch: return "FileHashMismatch";
    case IOError::Type::Other: return "Other";
    }
    return "Other";
}

IOError::Type error_type(IoErrorKind kind)
{
    switch (kind) {
    case IoErrorKind::NotFound: return IOError::Type::FileNotFound;
    case IoErrorKind::PermissionDenied: return IOError::Type::PermissionDenied;
    case IoErrorKind::AlreadyExists: return IOError::Type::FileAlreadyExists;
    case IoErrorKind::Other: return IOError::Type::Other;
    }
    return IOError::Type::Other;
}

std::string base64_text(const Sha1Digest& digest)
{
    std::string text(4 * ((digest.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest.data(),
                                 static_cast<int>(digest.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<OpenMode> open_mode_named(std::string_view name)
{
    if (name == "Create") {
        return OpenMode::Create;
    }
    if (name == "Existing") {
        return OpenMode::Existing;
    }
    if (name == "New") {
        return OpenMode::New;
    }
    return std::nullopt;
}

OpenMode read_open_mode_name(std::string_view name)
{
    std::optional<OpenMode> mode = open_mode_named(name);
    if (!mode) {
        fail_unknown_variant(name, "one of `Create`, `Existing`, `New`");
    }
    return *mode;
}

std::uint64_t milliseconds_since_epoch(const struct timespec& time)
{
    if (time.tv_sec < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

} // namespace

IOError io_error_with_context(std::error_code error, std::optional<std::string_view> context)
{
    std::string message = io_error_text(error);
    if (context) {
        message += ", ";
        message += *context;
    }
    return IOError {error_type(io_error_kind(error)), std::move(message), {}};
}

void tag_invoke(json::value_from_tag, json::value& json, const IOError& error)
{
    json::object object {{"type", wire_name(error.type)}, {"message", error.message}};
    if (error.type == IOError::Type::FileHashMismatch) {
        object["actualHash"] = base64_text(error.actual_hash);
    }
    json = std::move(object);
}

std::string_view debug_text(OpenMode mode)
{
    switch (mode) {
    case OpenMode::Create: return "Create";
    case OpenMode::Existing: return "Existing";
    case OpenMode::New: return "New";
    }
    return "Create";
}

OpenMode read_open_mode(const json::value& json)
{
    if (json.is_string()) {
        return read_open_mode_name(json.get_string());
    }
    if (!json.is_object()) {
        fail_invalid_type(json, "string or map");
    }
    const json::object& object = json.get_object();
    if (object.size() != 1) {
        fail_invalid_value(json, "map with a single key");
    }
    OpenMode mode = read_open_mode_name(object.begin()->key());
    if (!object.begin()->value().is_null()) {
        fail_invalid_type(object.begin()->value(), "unit variant");
    }
    return mode;
}

FileAttributes FileAttributes::from_metadata(const struct stat& status, bool hidden)
{
    mode_t type = status.st_mode & S_IFMT;
    FileAttributes attributes;
    attributes.is_directory = type == S_IFDIR;
    attributes.is_symlink = type == S_IFLNK;
    attributes.is_special = type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
    attributes.is_readonly = (status.st_mode & 0222) == 0;
    attributes.is_hidden = hidden;
    attributes.length = static_cast<std::uint64_t>(status.st_size);
    attributes.last_modified = milliseconds_since_epoch(status.st_mtim);
    return attributes;
}

void tag_invoke(json::value_from_tag, json::value& json, const FileAttributes& attributes)
{
    json::object object;
    auto flag = [&](std::string_view key, bool value) {
        if (value) {
            object[key] = true;
        }
    };
    flag("isDirectory", attributes.is_directory);
    flag("isSpecial", attributes.is_special);
    flag("isSymlink", attributes.is_symlink);
    flag("isReadonly", attributes.is_readonly);
    flag("isHidden", attributes.is_hidden);
    flag("caseSensitivity", attributes.case_sensitivity);
    object["length"] = attributes.length;
    object["lastModified"] = attributes.last_modified;
    json = std::move(object);
}

bool is_hidden_name(const std::filesystem::path& path)
{
    std::string name = path.filename().native();
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
        return false;
    }
    return name.front() == '.';
}

void tag_invoke(json::value_from_tag, json::value& json, const FileInfo& info)
{
    json::object object {{"name", info.name}};
    if (info.is_directory) {
        object["isDirectory"] = true;
    }
    if (info.attributes) {
        object["attributes"] = json::value_from(*info.attributes);
    }
    json = std::move(object);
}

void tag_invoke(json::value_from_tag, json::value& json, const QrdGreeting& greeting)
{
    json = json::object {
        {"qrdId", greeting.qrd_id},
        {"hostName", greeting.host_name},
        {"caseSensitivity", true},
        {"os", json::value_from(current_os())},
        {"roots", json::array {json::value_from(Root {UnixRoot {}})}},
    };
}

} // namespace vendrel::apis
