#include "apis/exec_api.hpp"

#include "apis/process_tasks.hpp"
#include "apis/utf8.hpp"
#include "exec/debug_text.hpp"
#include "exec/environment.hpp"
#include "logging/logging.hpp"

#include <fmt/format.h>

#include <set>
#include <stdexcept>

namespace vendrel::apis {

const rpc::MethodTable<ExecApi>& ExecApi::methods()
{
    static const rpc::MethodTable<ExecApi> table{
        rpc::method("exec", &ExecApi::exec, "executablePath", "arguments", "workingDirectoryPath",
            "environment", "stdin", "control", "stdout", "stderr", "pty"),
        rpc::method("kill", &ExecApi::kill, "pid", "signal"),
        rpc::method("getPlatform", &ExecApi::get_platform),
        rpc::method("getProcessList", &ExecApi::get_process_list),
        rpc::method("getProcessInfo", &ExecApi::get_process_info, "pid"),
        rpc::method("getEnvironmentInternal", &ExecApi::get_environment_internal),
    };
    return table;
}

boost::asio::awaitable<SpawnedProcess> ExecApi::exec(std::string executable_path,
    std::vector<std::string> arguments, std::optional<std::string> working_directory_path,
    EnvironmentOpts environment, rpc::Receiver<rpc::protocol::Base64> input,
    rpc::Receiver<ProcessCommand> control, rpc::Sender<rpc::protocol::Base64> output,
    rpc::Sender<rpc::protocol::Base64> error_output, std::optional<Pty> pty)
{
    logging::logger("apis::exec_api")
        ->trace("ExecApi#exec(executable {}, arguments {}, pty {})", executable_path,
            exec::debug_list(arguments), debug_form(pty));
    exec::Command command;
    command.program = std::move(executable_path);
    command.arguments = std::move(arguments);
    if (working_directory_path && !working_directory_path->empty())
        command.current_dir = std::move(working_directory_path);
    command.env = std::move(environment);

    exec::ChildHandles handles;
    if (pty) {
        auto starting
            = executor_->spawn_pty(std::move(command), exec::PtyOptions{pty->rows, pty->cols, pty->echo});
        handles = co_await std::move(starting);
    } else {
        auto starting = executor_->spawn(std::move(command));
        handles = co_await std::move(starting);
    }
    const auto pid = static_cast<std::uint32_t>(handles.pid);
    auto starting = start_process_tasks(
        std::move(handles), std::move(input), std::move(control), std::move(output), std::move(error_output));
    auto exit_status = co_await std::move(starting);
    co_return SpawnedProcess{pid, std::move(exit_status)};
}

int check_signal(std::int32_t number)
{
    constexpr std::int32_t stack_fault = 16;
    if (number < 1 || number > 31 || number == stack_fault)
        throw std::runtime_error(fmt::format("unsupported signal {}", number));
    return number;
}

boost::asio::awaitable<bool> ExecApi::kill(std::uint32_t pid, std::int32_t signal)
{
    const auto snapshot = exec::ProcessTable::snapshot();
    if (!snapshot.find(pid)) throw std::runtime_error(fmt::format("No process with pid {} found", pid));
    co_return exec::send_signal(pid, check_signal(signal));
}

boost::asio::awaitable<Platform> ExecApi::get_platform()
{
    co_return Platform{};
}

boost::asio::awaitable<std::vector<RemoteProcess>> ExecApi::get_process_list()
{
    const auto snapshot = exec::ProcessTable::snapshot();
    std::vector<RemoteProcess> processes;
    for (const auto& facts : snapshot.processes())
        processes.push_back(remote_process(facts));
    co_return processes;
}

boost::asio::awaitable<std::optional<RemoteProcess>> ExecApi::get_process_info(std::uint32_t pid)
{
    const auto snapshot = exec::ProcessTable::snapshot();
    const auto* facts = snapshot.find(pid);
    if (!facts) co_return std::nullopt;
    auto process = remote_process(*facts);
    process.children = collect_descendants(pid, snapshot);
    co_return process;
}

std::vector<RemoteProcess> collect_descendants(std::uint32_t pid, const exec::ProcessTable& snapshot)
{
    std::vector<RemoteProcess> descendants;
    std::set<std::uint32_t> known{pid};
    bool found = true;
    while (found) {
        found = false;
        for (const auto& facts : snapshot.processes()) {
            if (known.contains(facts.pid) || !facts.parent || !known.contains(*facts.parent)) continue;
            descendants.push_back(remote_process(facts));
            known.insert(facts.pid);
            found = true;
        }
    }
    return descendants;
}

boost::asio::awaitable<OsAwareEnvironment> ExecApi::get_environment_internal()
{
    OsAwareEnvironment result;
    for (auto& [name, value] : exec::own_environment())
        result.environment.insert_or_assign(utf8_lossy(name), utf8_lossy(value));
    co_return result;
}

} // namespace vendrel::apis
