#pragma once

#include "apis/io_result.hpp"
#include "apis/protocol_path.hpp"
#include "rpc/json_codec.hpp"
#include "rpc/protocol/base64.hpp"
#include "util/charset.hpp"

#include <boost/system/result.hpp>

#include <sys/stat.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vendrel::apis {

// The file-system error on the failure side of every result of the
// file-system service.
struct IOError {
    enum class Type { FileNotFound, PermissionDenied, FileAlreadyExists, FileHashMismatch, Other };

    Type type = Type::Other;
    std::string message;
    rpc::protocol::Base64 actual_hash; // FileHashMismatch only
};

// Message: the error's text, then ", " and the context when there is one.
IOError io_error_with_context(std::error_code error, std::optional<std::string_view> context);

// A service-level outcome: written {"type":"success","value":...} or
// {"error":...,"type":"failure"}.
template <class T>
using FsResult = boost::system::result<T, IOError>;

// The service-level outcome of a system call's result. A system error
// given no context repeats its own text as context ("E, E").
template <class T>
auto map_io_error(IoResult<T> outcome, std::optional<std::string_view> context = std::nullopt)
{
    using Value = std::conditional_t<std::is_void_v<T>, rpc::Unit, T>;
    if (outcome.has_error()) {
        std::string own_text = io_error_text(outcome.error());
        return FsResult<Value>(io_error_with_context(outcome.error(), context.value_or(own_text)));
    }
    if constexpr (std::is_void_v<T>) {
        return FsResult<Value>(rpc::Unit {});
    } else {
        return FsResult<Value>(std::move(*outcome));
    }
}

// What a write or copy expects of its target.
enum class OpenMode { Create, Existing, New };

std::string_view debug_text(OpenMode mode);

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

// True when the path's final name is valid UTF-8 and begins with ".".
bool is_hidden_name(const std::filesystem::path& path);

// One entry of a directory listing.
struct FileInfo {
    std::string name;
    bool is_directory = false;
    std::optional<FileAttributes> attributes;
};

// Identity of the daemon and facts about its host.
struct QrdGreeting {
    util::UID qrd_id;
    std::string host_name;
};

} // namespace vendrel::apis

namespace vendrel::rpc {

template <>
struct JsonCodec<apis::IOError> {
    static constexpr bool quick_to_write = true;
    static json::value write(const apis::IOError& error);
};

template <class T>
struct JsonCodec<apis::FsResult<T>> {
    static constexpr bool quick_to_write = rpc::quick_to_write<T>;
    static json::value write(const apis::FsResult<T>& result)
    {
        if (result.has_error()) {
            return json::object {{"type", "failure"}, {"error", write_json(result.error())}};
        }
        return json::object {{"type", "success"}, {"value", write_json(*result)}};
    }
    // A success's bytes, inside the fixed text `write` gives them; a failure is written as a value.
    static std::optional<protocol::ByteContent> byte_content(apis::FsResult<T>& result)
        requires std::same_as<T, protocol::Base64>
    {
        if (result.has_error())
            return std::nullopt;
        return protocol::ByteContent {std::move(*result), R"({"type":"success","value":)", "}"};
    }
};

// "New", or {"New": null}.
template <>
struct JsonCodec<apis::OpenMode> {
    static apis::OpenMode read(const json::value& value);
};

template <>
struct JsonCodec<apis::FileAttributes> {
    static constexpr bool quick_to_write = true;
    static json::value write(const apis::FileAttributes& attributes);
};

template <>
struct JsonCodec<apis::FileInfo> {
    static json::value write(const apis::FileInfo& info);
};

// {"type":"Charset","name":...} or {"type":"Binary"}.
template <>
struct JsonCodec<util::DetectedCharset> {
    static json::value write(const util::DetectedCharset& charset);
};

template <>
struct JsonCodec<apis::QrdGreeting> {
    static json::value write(const apis::QrdGreeting& greeting);
};

} // namespace vendrel::rpc
