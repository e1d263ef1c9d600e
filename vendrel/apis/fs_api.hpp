#pragma once

#include "apis/fs_types.hpp"
#include "apis/protocol_path.hpp"
#include "apis/temp_dirs.hpp"
#include "rpc/method_table.hpp"
#include "rpc/protocol/base64.hpp"
#include "rpc/receiver.hpp"
#include "rpc/sender.hpp"
#include "util/charset.hpp"
#include "util/uid.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace vendrel::apis {

// The file-system service: files and directories of the host, their
// content over streams, and a few facts about the host. File-system work
// runs on the blocking pool. Failures of the file system are answered as
// results; failures that are not (a path the protocol cannot express, a
// dead pool job) are thrown and fail the call.
class FsApi final : public rpc::Service<FsApi> {
public:
    static constexpr std::string_view name = "quenlo.api.FsApi";

    using Base64 = rpc::protocol::Base64;
    using Unit = rpc::Unit;
    using ReadStream = rpc::Sender<FsResult<Base64>>;
    using WriteStream = rpc::Receiver<Base64>;
    template <class T>
    using Operation = boost::asio::awaitable<T>;

    FsApi(util::UID instance, std::shared_ptr<TempDirs> temp_dirs);

    static const rpc::MethodTable<FsApi>& methods();

    Operation<FsResult<Unit>> delete_path(ProtocolPath path);
    Operation<std::optional<ProtocolPath>> user_home();
    Operation<FsResult<Base64>> file_hash(ProtocolPath path);
    Operation<FsResult<Unit>> copy_file(ProtocolPath source, ProtocolPath target, OpenMode mode);
    Operation<FsResult<bool>> same_file(ProtocolPath source, ProtocolPath target);
    Operation<FsResult<Unit>> move_file(ProtocolPath source, ProtocolPath target, OpenMode mode);
    Operation<FsResult<ProtocolPath>> read_symlink(ProtocolPath path);
    Operation<QrdGreeting> get_greeting();
    Operation<ProtocolPath> create_temp_dir();
    Operation<FsResult<util::DetectedCharset>> detect_charset(ProtocolPath path);
    Operation<FsResult<Unit>> copy_directory(ProtocolPath source, ProtocolPath target);
    Operation<FsResult<Unit>> set_executable(ProtocolPath path, bool executable);
    Operation<FsResult<std::vector<FileInfo>>> list_directory(ProtocolPath path, bool with_attributes);
    Operation<FsResult<FileAttributes>> file_attributes(ProtocolPath path);
    Operation<FsResult<Unit>> create_directory(ProtocolPath path);

    // Content transfer. Reading answers once the file is open and then
    // streams it in chunks of at most 8192 bytes; writing answers at once
    // and reports its outcome on `completion`.
    Operation<FsResult<Unit>> read_file(ProtocolPath path, ReadStream stream);
    Operation<FsResult<FileAttributes>> read_file_with_attributes(ProtocolPath path, ReadStream stream);
    Operation<Unit> write_file(ProtocolPath path, WriteStream stream, std::optional<Base64> expected_hash,
                               OpenMode mode, rpc::Sender<FsResult<Base64>> completion);
    Operation<Unit> create_file(ProtocolPath path, std::optional<WriteStream> stream,
                                rpc::Sender<FsResult<Unit>> completion);

private:
    const util::UID instance_;
    const std::shared_ptr<TempDirs> temp_dirs_;
};

} // namespace vendrel::apis
