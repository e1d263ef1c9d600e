#pragma once

// The wire types of the process service "quenlo.api.ExecApi": what its calls read and write and
// what travels on its streams.

#include "apis/platform.hpp"
#include "exec/command.hpp"
#include "exec/process_table.hpp"
#include "rpc/deferred.hpp"
#include "rpc/json_codec.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::apis {

// The value of the "exitCode" deferred: the child's exit code, or none when a signal ended it
// or waiting for it failed.
struct ExitStatus {
    std::optional<std::int32_t> exit_code;
};

// The result of "exec".
struct SpawnedProcess {
    std::uint32_t pid = 0;
    rpc::Deferred<ExitStatus> exit_code;
};

// Items of the "control" stream.
struct KillCommand { };
struct InterruptCommand { };
struct ResizeCommand {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
};
using ProcessCommand = std::variant<KillCommand, InterruptCommand, ResizeCommand>;

// The "environment" argument of "exec": how the child's environment is made.
using EnvironmentOpts = exec::EnvMode;

// The "pty" argument of "exec": the child runs in a new pseudo-terminal of this size.
struct Pty {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    bool echo = true;
};

// "None" or "Some(Pty { rows: 24, cols: 80, echo: true })".
std::string debug_form(const std::optional<Pty>& pty);

struct Platform {
    Os os = current_os();
    Arch arch = current_arch();
};

struct OsAwareEnvironment {
    Os os = current_os();
    std::map<std::string, std::string> environment;
};

// One process of the host. Texts that are not valid UTF-8, paths included, are made valid
// (U+FFFD) when the record is built: one process in an odd directory must not keep the others
// from being listed.
struct RemoteProcess {
    std::string name;
    std::vector<std::string> cmd;
    std::string exe;
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;
    exec::ProcessState status = exec::ProcessState::Unknown;
    std::optional<std::vector<RemoteProcess>> children;
    std::vector<std::string> environ;
    std::string cwd;
};

RemoteProcess remote_process(const exec::ProcessFacts& facts);

} // namespace vendrel::apis

namespace vendrel::rpc {

template <> struct JsonCodec<apis::ExitStatus> : JsonStruct<apis::ExitStatus> {
    static constexpr std::string_view name = "ExitStatus";
    static constexpr auto fields = std::tuple{field("exitCode", &apis::ExitStatus::exit_code)};
};

template <> struct JsonCodec<apis::SpawnedProcess> {
    static json::value write(const apis::SpawnedProcess& process);
};

template <> struct JsonCodec<apis::ProcessCommand> {
    static apis::ProcessCommand read(const json::value& value);
};

template <> struct JsonCodec<apis::EnvironmentOpts> {
    static apis::EnvironmentOpts read(const json::value& value);
};

template <> struct JsonCodec<apis::Pty> : JsonStruct<apis::Pty> {
    static constexpr std::string_view name = "Pty";
    static constexpr auto fields = std::tuple{
        field("rows", &apis::Pty::rows), field("cols", &apis::Pty::cols), field("echo", &apis::Pty::echo)};
};

template <> struct JsonCodec<apis::Platform> : JsonStruct<apis::Platform> {
    static constexpr std::string_view name = "Platform";
    static constexpr auto fields
        = std::tuple{field("os", &apis::Platform::os), field("arch", &apis::Platform::arch)};
};

template <> struct JsonCodec<apis::OsAwareEnvironment> : JsonStruct<apis::OsAwareEnvironment> {
    static constexpr std::string_view name = "OsAwareEnvironment";
    static constexpr auto fields = std::tuple{field("os", &apis::OsAwareEnvironment::os),
        field("environment", &apis::OsAwareEnvironment::environment)};
};

// Written {"type": "Sleep"}.
template <> struct JsonCodec<exec::ProcessState> {
    static json::value write(exec::ProcessState state);
};

template <> struct JsonCodec<apis::RemoteProcess> : JsonStruct<apis::RemoteProcess> {
    static constexpr std::string_view name = "RemoteProcess";
    static constexpr auto fields = std::tuple{
        field("name", &apis::RemoteProcess::name),
        field("cmd", &apis::RemoteProcess::cmd),
        field("exe", &apis::RemoteProcess::exe),
        field("pid", &apis::RemoteProcess::pid),
        field("parent", &apis::RemoteProcess::parent),
        field("status", &apis::RemoteProcess::status),
        field("children", &apis::RemoteProcess::children),
        field("environ", &apis::RemoteProcess::environ),
        field("cwd", &apis::RemoteProcess::cwd),
    };
};

} // namespace vendrel::rpc
