// The typed readers of call arguments. The input is the JSON text of a call's "args".
//
// Every member value is read as each argument type the services use; whatever reads survives the
// JSON round trip. Then the arguments go through a method table whose methods take the services'
// argument lists, streams included, inside a serialization context as the registry dispatches a
// call: the call is refused with JsonReadError, or accepted with one stream record per stream
// argument given.

#include "apis/exec_types.hpp"
#include "apis/fs_types.hpp"
#include "apis/platform.hpp"
#include "apis/protocol_event.hpp"
#include "apis/protocol_path.hpp"
#include "fuzz_check.hpp"
#include "rpc/method_table.hpp"
#include "rpc/protocol/base64.hpp"
#include "rpc/protocol/json_text.hpp"
#include "rpc/receiver.hpp"
#include "rpc/sender.hpp"
#include "rpc/serialization_context.hpp"
#include "typed_round_trip.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace vendrel;
using rpc::protocol::Base64;
namespace json = boost::json;

// A record read through JsonStruct, as services describe their own record types.
struct Entry {
    std::string name;
    std::uint64_t size = 0;
    std::optional<bool> hidden;
    friend bool operator==(const Entry&, const Entry&) = default;
};

} // namespace

template <>
struct vendrel::rpc::JsonCodec<Entry> : rpc::JsonStruct<Entry> {
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields = std::tuple{rpc::field("name", &Entry::name), rpc::field("size", &Entry::size),
                                              rpc::field("hidden", &Entry::hidden)};
};

namespace {

void check_value_types(const json::value& value)
{
    fuzz::check_typed_round_trip<std::string>(value);
    fuzz::check_typed_round_trip<bool>(value);
    fuzz::check_typed_round_trip<std::uint16_t>(value);
    fuzz::check_typed_round_trip<std::uint32_t>(value);
    fuzz::check_typed_round_trip<std::int32_t>(value);
    fuzz::check_typed_round_trip<std::int64_t>(value);
    fuzz::check_typed_round_trip<std::uint64_t>(value);
    fuzz::check_typed_round_trip<double>(value);
    fuzz::check_typed_round_trip<util::UID>(value);
    fuzz::check_typed_round_trip<Base64>(value);
    fuzz::check_typed_round_trip<apis::ProtocolPath>(value);
    fuzz::check_typed_round_trip<apis::Root>(value);
    fuzz::check_typed_round_trip<std::optional<apis::ProtocolPath>>(value);
    fuzz::check_typed_round_trip<std::vector<std::string>>(value);
    fuzz::check_typed_round_trip<std::map<std::string, std::uint64_t>>(value);
    fuzz::check_typed_round_trip<apis::Os>(value);
    fuzz::check_typed_round_trip<Entry>(value);
    fuzz::read_or_refuse<apis::OpenMode>(value);
    fuzz::read_or_refuse<apis::EnvironmentOpts>(value);
    fuzz::read_or_refuse<apis::ProcessCommand>(value);
    fuzz::read_or_refuse<std::optional<apis::Pty>>(value);
}

using ReadStream = rpc::Sender<apis::FsResult<Base64>>;
using WriteStream = rpc::Receiver<Base64>;
template <class T>
using Operation = boost::asio::awaitable<T>;

// Methods with the argument lists of the services; they are never run.
class ArgumentProbe final : public rpc::Service<ArgumentProbe> {
public:
    static const rpc::MethodTable<ArgumentProbe>& methods()
    {
        static const rpc::MethodTable<ArgumentProbe> table{
            rpc::method("copyFile", &ArgumentProbe::copy_file, "source", "target", "openMode"),
            rpc::method("setExecutable", &ArgumentProbe::set_executable, "path", "executable"),
            rpc::method("readFile", &ArgumentProbe::read_file, "path", "byteStream"),
            rpc::method("writeFile", &ArgumentProbe::write_file, "path", "byteStream", "expectedHash", "openMode",
                        "completion"),
            rpc::method("createFile", &ArgumentProbe::create_file, "path", "byteStream", "completion"),
            rpc::method("connect", &ArgumentProbe::connect, "port", "input", "output"),
            rpc::method("list", &ArgumentProbe::list, "entries", "limits", "os", "id"),
            rpc::method("exec", &ArgumentProbe::exec, "executablePath", "arguments", "workingDirectoryPath",
                        "environment", "stdin", "control", "stdout", "stderr", "pty"),
            rpc::method("kill", &ArgumentProbe::kill, "pid", "signal"),
            rpc::method("watch", &ArgumentProbe::watch, "path", "stream"),
        };
        return table;
    }

    Operation<void> copy_file(apis::ProtocolPath, apis::ProtocolPath, apis::OpenMode) { co_return; }
    Operation<void> set_executable(apis::ProtocolPath, bool) { co_return; }
    Operation<void> read_file(apis::ProtocolPath, ReadStream) { co_return; }
    Operation<void> write_file(apis::ProtocolPath, WriteStream, std::optional<Base64>, apis::OpenMode,
                               rpc::Sender<apis::FsResult<Base64>>)
    {
        co_return;
    }
    Operation<void> create_file(apis::ProtocolPath, std::optional<WriteStream>, rpc::Sender<apis::FsResult<rpc::Unit>>)
    {
        co_return;
    }
    Operation<void> connect(std::uint16_t, WriteStream, rpc::Sender<Base64>) { co_return; }
    Operation<void> list(std::vector<Entry>, std::map<std::string, std::int64_t>, apis::Os, util::UID) { co_return; }
    Operation<void> exec(std::string, std::vector<std::string>, std::optional<std::string>, apis::EnvironmentOpts,
                         WriteStream, rpc::Receiver<apis::ProcessCommand>, rpc::Sender<Base64>, rpc::Sender<Base64>,
                         std::optional<apis::Pty>)
    {
        co_return;
    }
    Operation<void> kill(std::uint32_t, std::int32_t) { co_return; }
    Operation<void> watch(apis::ProtocolPath, rpc::Sender<apis::ProtocolEvent>) { co_return; }
};

// The stream arguments of each method.
const std::map<std::string_view, std::vector<std::string_view>> stream_arguments{
    {"copyFile", {}},
    {"setExecutable", {}},
    {"readFile", {"byteStream"}},
    {"writeFile", {"byteStream", "completion"}},
    {"createFile", {"byteStream", "completion"}},
    {"connect", {"input", "output"}},
    {"list", {}},
    {"exec", {"stdin", "control", "stdout", "stderr"}},
    {"kill", {}},
    {"watch", {"stream"}},
};

std::size_t streams_given(const json::object& args, const std::vector<std::string_view>& names)
{
    std::size_t count = 0;
    for (std::string_view name : names) {
        const json::value* value = args.if_contains(name);
        count += value != nullptr && !value->is_null();
    }
    return count;
}

void check_dispatch(const std::shared_ptr<ArgumentProbe>& probe, const json::object& args)
{
    for (const auto& [method, streams] : stream_arguments) {
        rpc::IncomingCall call{"probe", util::UID::generate(), std::string(method), util::UID::generate(), args};
        try {
            auto [operation, records] = rpc::collect_streams([&] { return probe->call(call); });
            fuzz::require(records.size() == streams_given(args, streams), "one stream record per stream argument");
        } catch (const rpc::protocol::JsonReadError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto probe = std::make_shared<ArgumentProbe>();
    std::optional<rpc::protocol::JsonDocument> document;
    try {
        document.emplace(rpc::protocol::parse_json(std::string_view(reinterpret_cast<const char*>(data), size)));
    } catch (const rpc::protocol::JsonReadError&) {
        return 0;
    }
    const json::object* args = document->value.if_object();
    if (args == nullptr)
        return 0;
    for (const json::key_value_pair& member : *args)
        check_value_types(member.value());
    check_dispatch(probe, *args);
    return 0;
}
