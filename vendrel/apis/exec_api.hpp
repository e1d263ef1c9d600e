#pragma once

// The process service "quenlo.api.ExecApi": starts programs with pipes or in a pseudo-terminal
// and relays their input, output, control commands and exit status; signals, lists and inspects
// the host's processes; tells the platform and the daemon's environment.
//
// The service keeps no table of the processes it started: each lives only in the tasks that
// serve it (process_tasks.hpp).

#include "apis/exec_types.hpp"
#include "exec/process_executor.hpp"
#include "rpc/method_table.hpp"
#include "rpc/protocol/base64.hpp"
#include "rpc/receiver.hpp"
#include "rpc/sender.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::apis {

class ExecApi final : public rpc::Service<ExecApi> {
public:
    static constexpr std::string_view name = "quenlo.api.ExecApi";

    explicit ExecApi(std::shared_ptr<exec::ProcessExecutor> executor)
        : executor_(std::move(executor))
    {
    }

    static const rpc::MethodTable<ExecApi>& methods();

    boost::asio::awaitable<SpawnedProcess> exec(std::string executable_path,
        std::vector<std::string> arguments, std::optional<std::string> working_directory_path,
        EnvironmentOpts environment, rpc::Receiver<rpc::protocol::Base64> input,
        rpc::Receiver<ProcessCommand> control, rpc::Sender<rpc::protocol::Base64> output,
        rpc::Sender<rpc::protocol::Base64> error_output, std::optional<Pty> pty);

    boost::asio::awaitable<bool> kill(std::uint32_t pid, std::int32_t signal);
    boost::asio::awaitable<Platform> get_platform();
    boost::asio::awaitable<std::vector<RemoteProcess>> get_process_list();
    boost::asio::awaitable<std::optional<RemoteProcess>> get_process_info(std::uint32_t pid);
    boost::asio::awaitable<OsAwareEnvironment> get_environment_internal();

private:
    std::shared_ptr<exec::ProcessExecutor> executor_;
};

// The signal "kill" delivers for `number`: 1 to 31 except 16. Throws "unsupported signal {}".
int check_signal(std::int32_t number);

// Every descendant of `pid` in the snapshot (children, grandchildren, ...), each once, flat.
std::vector<RemoteProcess> collect_descendants(std::uint32_t pid, const exec::ProcessTable& snapshot);

} // namespace vendrel::apis
