/*
 * Turns file-system results into the service's reply types and converts them to and from JSON.
 * io_error_with_context builds an IOError from a system error_code, typing it through
 * io_error_kind and appending an optional context to the message. FileAttributes::from_metadata
 * and is_hidden_name turn stat results and paths into attributes. The JsonCodec specializations in
 * vendrel::rpc write these values, and the OpenMode reader accepts exactly the names debug_text
 * produces.
 */
#include "apis/fs_types.hpp"

#include "apis/platform.hpp"
#include "apis/utf8.hpp"

namespace vendrel::apis {
namespace {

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

std::uint64_t milliseconds_since_epoch(const struct timespec& time)
{
    // Times before the epoch become 0, since the result is unsigned.
    if (time.tv_sec < 0) {
        return 0;
    }
    // tv_sec 2 and tv_nsec 345678901 give 2000 + 345 = 2345 milliseconds; the sub-millisecond rest
    // is dropped.
    return static_cast<std::uint64_t>(time.tv_sec) * 1000 + static_cast<std::uint64_t>(time.tv_nsec) / 1'000'000;
}

} // namespace

IOError io_error_with_context(std::error_code error, std::optional<std::string_view> context)
{
    // A not-found error with context "path: /tmp/x" becomes the io_error_text message, then ",
    // path: /tmp/x", typed FileNotFound.
    std::string message = io_error_text(error);
    if (context) {
        message += ", ";
        message += *context;
    }
    return IOError {error_type(io_error_kind(error)), std::move(message), {}};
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

FileAttributes FileAttributes::from_metadata(const struct stat& status, bool hidden)
{
    mode_t type = status.st_mode & S_IFMT;
    FileAttributes attributes;
    attributes.is_directory = type == S_IFDIR;
    attributes.is_symlink = type == S_IFLNK;
    attributes.is_special = type != S_IFREG && type != S_IFDIR && type != S_IFLNK;
    // Read-only only when no class has a write bit: 0444 is read-only, while 0644 and 0464 are
    // not, whoever is asking.
    attributes.is_readonly = (status.st_mode & 0222) == 0;
    attributes.is_hidden = hidden;
    attributes.length = static_cast<std::uint64_t>(status.st_size);
    attributes.last_modified = milliseconds_since_epoch(status.st_mtim);
    return attributes;
}

bool is_hidden_name(const std::filesystem::path& path)
{
    const auto components = lexical_components(path.native());
    // A last component of ".." or one that is not valid UTF-8 is never hidden; otherwise a leading
    // dot decides, so "dir/.profile" is hidden.
    if (components.empty() || components.back() == ".." || !is_valid_utf8(components.back())) {
        return false;
    }
    return components.back().front() == '.';
}

} // namespace vendrel::apis

namespace vendrel::rpc {
namespace {

std::string_view wire_name(apis::IOError::Type type)
{
    using Type = apis::IOError::Type;
    switch (type) {
    case Type::FileNotFound: return "FileNotFound";
    case Type::PermissionDenied: return "PermissionDenied";
    case Type::FileAlreadyExists: return "FileAlreadyExists";
    case Type::FileHashMismatch: return "FileHashMismatch";
    case Type::Other: return "Other";
    }
    return "Other";
}

apis::OpenMode read_open_mode_name(std::string_view name)
{
    // Matched against debug_text, so the accepted wire names are exactly the ones debug_text
    // writes.
    for (apis::OpenMode mode : {apis::OpenMode::Create, apis::OpenMode::Existing, apis::OpenMode::New}) {
        if (apis::debug_text(mode) == name) {
            return mode;
        }
    }
    throw protocol::unknown_variant(name, {"Create", "Existing", "New"});
}

} // namespace

json::value JsonCodec<apis::IOError>::write(const apis::IOError& error)
{
    json::object object {{"type", wire_name(error.type)}, {"message", error.message}};
    // actualHash is written only for a hash mismatch; other error types carry no hash.
    if (error.type == apis::IOError::Type::FileHashMismatch) {
        object["actualHash"] = error.actual_hash.encode();
    }
    return object;
}

apis::OpenMode JsonCodec<apis::OpenMode>::read(const json::value& value)
{
    // Accepts the bare name, "New", or a one-key map whose value is null, {"New": null}; any other
    // shape throws.
    if (value.is_string()) {
        return read_open_mode_name(value.get_string());
    }
    if (!value.is_object()) {
        throw protocol::invalid_type(value, "string or map");
    }
    const json::object& object = value.get_object();
    if (object.size() != 1) {
        throw protocol::invalid_value(value, "map with a single key");
    }
    apis::OpenMode mode = read_open_mode_name(object.begin()->key());
    if (!object.begin()->value().is_null()) {
        throw protocol::invalid_type(object.begin()->value(), "unit variant");
    }
    return mode;
}

json::value JsonCodec<apis::FileAttributes>::write(const apis::FileAttributes& attributes)
{
    json::object object;
    auto flag = [&](std::string_view key, bool value) {
        // False flags are left out entirely, so a missing key means false; length and lastModified
        // are always written.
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
    return object;
}

json::value JsonCodec<apis::FileInfo>::write(const apis::FileInfo& info)
{
    json::object object {{"name", info.name}};
    // isDirectory appears only when true, and attributes only when the listing asked for them.
    if (info.is_directory) {
        object["isDirectory"] = true;
    }
    if (info.attributes) {
        object["attributes"] = write_json(*info.attributes);
    }
    return object;
}

json::value JsonCodec<util::DetectedCharset>::write(const util::DetectedCharset& charset)
{
    // A detected charset is written with its name; any other result is reported as Binary.
    if (const auto* text = std::get_if<util::Charset>(&charset)) {
        return json::object {{"type", "Charset"}, {"name", text->name}};
    }
    return json::object {{"type", "Binary"}};
}

json::value JsonCodec<apis::QrdGreeting>::write(const apis::QrdGreeting& greeting)
{
    // caseSensitivity is always sent as true, and roots always holds the single Unix root.
    return json::object {
        {"qrdId", greeting.qrd_id.as_str()},
        {"hostName", greeting.host_name},
        {"caseSensitivity", true},
        {"os", write_json(apis::current_os())},
        {"roots", json::array {write_json(apis::Root {apis::UnixRoot {}})}},
    };
}

} // namespace vendrel::rpc
