/*
 * Implements the file-system service's calls that do not stream content. Most calls convert
 * protocol paths to local paths, log a trace, and hand the file-system work to the blocking pool
 * through util::run_blocking, awaiting its result on the coroutine. map_io_error turns a
 * file-system error into an FsResult error, usually carrying the path or the call's arguments as
 * context, while failures outside the file system, such as a temp directory that cannot be made,
 * are thrown. methods() binds each wire name and its argument names to a member; the instance UID
 * and the shared temp-directory store are the only state kept between calls.
 */
#include "apis/fs_api.hpp"

#include "apis/fs_operations.hpp"
#include "apis/utf8.hpp"
#include "logging/failure.hpp"
#include "logging/logging.hpp"
#include "util/blocking_pool.hpp"
#include "util/fs_util.hpp"
#include "util/lifetime.hpp"
#include "apis/fs_api_support.hpp"

#include <fmt/format.h>

namespace vendrel::apis {
namespace {

using Base64 = FsApi::Base64;
using Unit = FsApi::Unit;

using std::filesystem::path;

} // namespace

FsApi::FsApi(util::UID instance, std::shared_ptr<TempDirs> temp_dirs)
    : instance_(instance), temp_dirs_(std::move(temp_dirs))
{
}

const rpc::MethodTable<FsApi>& FsApi::methods()
{
    // A function-local static, so the table is built once, on first use, and C++ makes that
    // initialisation thread-safe. Argument names follow the member's parameter order: "writeFile"
    // binds path, byteStream, expectedHash, openMode and completion. Some wire names differ from
    // the members: "delete" is delete_path and "createDirectoryAll" is create_directory.
    static const rpc::MethodTable<FsApi> table {
        rpc::method("delete", &FsApi::delete_path, "path"),
        rpc::method("userHome", &FsApi::user_home),
        rpc::method("fileHash", &FsApi::file_hash, "path"),
        rpc::method("readFile", &FsApi::read_file, "path", "byteStream"),
        rpc::method("readFileWithAttributes", &FsApi::read_file_with_attributes, "path", "byteStream"),
        rpc::method("copyFile", &FsApi::copy_file, "source", "target", "openMode"),
        rpc::method("sameFile", &FsApi::same_file, "source", "target"),
        rpc::method("moveFile", &FsApi::move_file, "source", "target", "openMode"),
        rpc::method("writeFile", &FsApi::write_file, "path", "byteStream", "expectedHash", "openMode", "completion"),
        rpc::method("createFile", &FsApi::create_file, "path", "byteStream", "completion"),
        rpc::method("readSymlink", &FsApi::read_symlink, "path"),
        rpc::method("getGreeting", &FsApi::get_greeting),
        rpc::method("createTempDir", &FsApi::create_temp_dir),
        rpc::method("detectCharset", &FsApi::detect_charset, "path"),
        rpc::method("copyDirectory", &FsApi::copy_directory, "source", "target"),
        rpc::method("setExecutable", &FsApi::set_executable, "path", "executable"),
        rpc::method("listDirectory", &FsApi::list_directory, "path", "withAttrs"),
        rpc::method("fileAttributes", &FsApi::file_attributes, "path"),
        rpc::method("createDirectoryAll", &FsApi::create_directory, "path"),
    };
    return table;
}

FsApi::Operation<FsResult<Unit>> FsApi::delete_path(ProtocolPath path)
{
    // The job captures the local path by value, so it depends on nothing in the coroutine frame
    // while it runs on a pool thread.
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#delete({})", local.native());
    auto job = [local] { return map_io_error(apis::delete_path(local), path_context(local)); };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<std::optional<ProtocolPath>> FsApi::user_home()
{
    // Without a home directory the answer is an empty optional, not an error.
    std::optional<path> home = home_dir();
    if (!home) {
        co_return std::nullopt;
    }
    co_return ProtocolPath::from_local_path(*home);
}

FsApi::Operation<FsResult<Base64>> FsApi::file_hash(ProtocolPath path)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#file_hash({})", local.native());
    // The job takes the pool's stop_token and passes it to the hashing, so a stop request can
    // reach a hash still running.
    auto job = [local](std::stop_token stop) {
        auto digest = apis::file_hash(local, stop);
        if (!digest) {
            return map_io_error(IoResult<Base64>(digest.error()), path_context(local));
        }
        // The digest's bytes are copied into the Base64 answer.
        return FsResult<Base64>(Base64(digest->data(), digest->size()));
    };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<Unit>> FsApi::copy_file(ProtocolPath source, ProtocolPath target, OpenMode mode)
{
    auto from = source.to_local_path();
    auto to = target.to_local_path();
    fs_api_log()->trace("FsApi#copy_file(source: {}, target: {}, open_mode: {})", from.native(), to.native(),
                 debug_text(mode));
    auto job = [from, to, mode](std::stop_token stop) {
        // The context names both paths and the mode, as a copy has no single path to report.
        auto context = fmt::format("copy from {} to {}, open_mode: {}", from.native(), to.native(), debug_text(mode));
        return map_io_error(apis::copy_file(from, to, mode, stop), context);
    };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<bool>> FsApi::same_file(ProtocolPath source, ProtocolPath target)
{
    auto first = source.to_local_path();
    auto second = target.to_local_path();
    auto job = [first, second] {
        auto context = fmt::format("source: {}, target: {}", first.native(), second.native());
        return map_io_error(apis::same_file(first, second), context);
    };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<Unit>> FsApi::move_file(ProtocolPath source, ProtocolPath target, OpenMode mode)
{
    auto from = source.to_local_path();
    auto to = target.to_local_path();
    fs_api_log()->trace("FsApi#move_file(source:{}, target: {}, open_mode: {})", from.native(), to.native(),
                 debug_text(mode));
    // Unlike copy_file, this job takes no stop token, so a started move is not asked to stop.
    auto job = [from, to, mode] {
        auto context = fmt::format("source: {}, target: {}, open_mode: {}", from.native(), to.native(),
                                   debug_text(mode));
        return map_io_error(apis::move_file(from, to, mode), context);
    };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<ProtocolPath>> FsApi::read_symlink(ProtocolPath path)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#read_symlink({})", local.native());
    auto job = [local] { return map_io_error(read_symlink_absolute(local), path_context(local)); };
    auto target = co_await util::run_blocking(std::move(job));
    // An error is passed on unchanged; on success the absolute target is converted back to a
    // protocol path on the coroutine, after the pool job has ended.
    if (target.has_error()) {
        co_return FsResult<ProtocolPath>(target.error());
    }
    co_return FsResult<ProtocolPath>(ProtocolPath::from_local_path(*target));
}

FsApi::Operation<QrdGreeting> FsApi::get_greeting()
{
    fs_api_log()->trace("FsApi#get_greeting");
    auto name = host_name();
    if (!name) {
        fs_api_log()->warn("error on getting host name {}", io_error_text(name.error()));
        // A host name that cannot be read is logged as a warning and answered as "undefined"
        // rather than failing the call.
        co_return QrdGreeting {instance_, "undefined"};
    }
    // Bytes of the host name that are not valid UTF-8 are replaced.
    co_return QrdGreeting {instance_, utf8_lossy(*name)};
}

FsApi::Operation<ProtocolPath> FsApi::create_temp_dir()
{
    // Runs on the calling thread, not the pool; failure throws logging::Failure, which fails the
    // call instead of answering an FsResult.
    auto created = temp_dirs_->create();
    if (!created) {
        throw logging::Failure(io_error_text(created.error()));
    }
    co_return ProtocolPath::from_local_path(*created);
}

FsApi::Operation<FsResult<util::DetectedCharset>> FsApi::detect_charset(ProtocolPath path)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#detectCharset({})", local.native());
    // No path context is given here, unlike the other single-path calls.
    auto job = [local](std::stop_token stop) { return map_io_error(file_charset(local, stop)); };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<Unit>> FsApi::copy_directory(ProtocolPath source, ProtocolPath target)
{
    auto from = source.to_local_path();
    auto to = target.to_local_path();
    fs_api_log()->trace("FsApi#copy_directory(source [{}] target [{}])", from.native(), to.native());
    // Terminated when this operation ends, also when the call is cancelled,
    // which stops a copy still running at its next entry.
    util::Lifetime lifetime;
    auto job = [from, to, shared = lifetime.clone()] {
        auto copied = util::fs_util::copy_directory(from, to, shared);
        if (copied) {
            return FsResult<Unit>(Unit {});
        }
        // The copy's error keeps no added context.
        return FsResult<Unit>(io_error_with_context(copied.error(), std::nullopt));
    };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<Unit>> FsApi::set_executable(ProtocolPath path, bool executable)
{
    // Logs before conversion, using the protocol path's debug text.
    fs_api_log()->trace("FsApi#set_executable {} {}", debug_text(path), executable);
    auto local = path.to_local_path();
    auto job = [local, executable] { return map_io_error(apis::set_executable(local, executable), path_context(local)); };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<std::vector<FileInfo>>> FsApi::list_directory(ProtocolPath path, bool with_attributes)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#list_directory({})", local.native());
    auto job = [local, with_attributes] {
        return map_io_error(apis::list_directory(local, with_attributes), path_context(local));
    };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<FileAttributes>> FsApi::file_attributes(ProtocolPath path)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#file_attributes({})", local.native());
    auto job = [local] { return map_io_error(apis::file_attributes(local), path_context(local)); };
    co_return co_await util::run_blocking(std::move(job));
}

FsApi::Operation<FsResult<Unit>> FsApi::create_directory(ProtocolPath path)
{
    auto local = path.to_local_path();
    fs_api_log()->trace("FsApi#create_directory({})", local.native());
    // Missing parent directories are created too.
    auto job = [local] { return map_io_error(create_directory_all(local), path_context(local)); };
    co_return co_await util::run_blocking(std::move(job));
}

} // namespace vendrel::apis
