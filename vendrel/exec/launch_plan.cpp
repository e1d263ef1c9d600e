#include "exec/launch_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include "exec/debug_text.hpp"
#include "exec/environment.hpp"
#include "exec/os_error.hpp"

namespace vendrel::exec {
namespace {

constexpr std::size_t max_directory_length = 4096;
constexpr int child_failure_status = 127;
// A terminal child that cannot take its terminal ends as forkpty's child does.
constexpr int terminal_failure_status = 1;

std::optional<std::size_t> nul_position(std::string_view text)
{
    const auto position = text.find('\0');
    if (position == std::string_view::npos) return std::nullopt;
    return position;
}

bool is_valid_variable_name(std::string_view name)
{
    return !name.empty() && name.find('=') == std::string_view::npos;
}

// Terminal children report a NUL byte with a text naming which kind of text
// held it; pipes children name the whole start.
class NulCheck {
public:
    NulCheck(const Command& command, LaunchPlan::Kind kind)
        : command_(command)
        , kind_(kind)
    {
    }

    void check(std::string_view text, const char* terminal_text) const
    {
        const auto position = nul_position(text);
        if (!position) return;
        if (kind_ == LaunchPlan::Kind::Pipes) {
            throw_with_cause("Failed to execute " + describe(command_),
                std::runtime_error("nul byte found in provided data"));
        }
        throw_with_cause(terminal_text,
            std::runtime_error(fmt::format("nul byte found in provided data at position: {}", *position)));
    }

private:
    const Command& command_;
    LaunchPlan::Kind kind_;
};

std::string default_search_path()
{
    if (const char* path = std::getenv("PATH")) return path;
    const std::size_t length = confstr(_CS_PATH, nullptr, 0);
    std::string path(length, '\0');
    confstr(_CS_PATH, path.data(), length);
    path.resize(length > 0 ? length - 1 : 0);
    return path;
}

bool search_goes_on(int error) noexcept
{
    return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV || error == ETIMEDOUT;
}

void write_all(int fd, const void* data, std::size_t length) noexcept
{
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

void write_text(int fd, std::string_view text) noexcept
{
    write_all(fd, text.data(), text.size());
}

// Signal handlers installed by the daemon would run in the child until exec,
// on the child's stack and the daemon's memory, and an ignored SIGPIPE would be
// inherited by the program. (The C library refuses to change the two signals
// it keeps for itself; their handlers act only on signals a process sends to
// its own threads.)
void reset_signals() noexcept
{
    struct sigaction default_action { };
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        struct sigaction current { };
        if (sigaction(signal, nullptr, &current) != 0) continue;
        const bool caught = (current.sa_flags & SA_SIGINFO) != 0
            || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (caught || signal == SIGPIPE) sigaction(signal, &default_action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What forkpty's child does first: a new session, with the terminal as its
// controlling terminal.
bool take_terminal(int terminal) noexcept
{
    setsid();
    return ioctl(terminal, TIOCSCTTY, 0) == 0;
}

// Moves the pipe ends, or the terminal, onto 0, 1 and 2. They are first copied
// above 2 so that none of them is overwritten before it was copied. Returns an
// errno or 0.
int install_stdio(const ChildStdio& stdio) noexcept
{
    const int sources[3] = {stdio.input, stdio.output, stdio.error};
    int lifted[3] = {-1, -1, -1};
    for (int target = 0; target < 3; ++target) {
        if (sources[target] < 0) continue;
        lifted[target] = fcntl(sources[target], F_DUPFD_CLOEXEC, 3);
        if (lifted[target] < 0) return errno;
    }
    for (int target = 0; target < 3; ++target) {
        if (lifted[target] >= 0 && dup2(lifted[target], target) < 0) return errno;
    }
    return 0;
}

// Closes every descriptor above 2.
void close_inherited_descriptors(int highest) noexcept
{
    if (close_range(3, UINT_MAX, 0) == 0) return;
    for (int fd = 3; fd <= highest; ++fd) close(fd);
}

} // namespace

void CStringArray::seal()
{
    pointers_.clear();
    for (auto& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
}

LaunchPlan::LaunchPlan(const Command& command, Kind kind)
    : kind_(kind)
{
    const NulCheck nul_check(command, kind);
    nul_check.check(command.program, "Program path string cannot contain 0 byte");
    arguments_.add(command.program);
    for (const auto& argument : command.arguments) {
        nul_check.check(argument, "Argument string cannot contain 0 byte");
        arguments_.add(argument);
    }
    arguments_.seal();

    if (command.current_dir) {
        current_dir_ = *command.current_dir;
        if (current_dir_->size() >= max_directory_length) {
            current_dir_error_ = ENAMETOOLONG;
        } else if (nul_position(*current_dir_)) {
            if (kind == Kind::Pipes) nul_check.check(*current_dir_, ""); // throws
            current_dir_error_ = EINVAL;
        }
        chdir_failure_prefix_ = "Failed to change current dir to [" + *current_dir_ + "]: ";
    }

    prepare_environment(command, kind);
    prepare_candidates(command);
    exec_failure_prefix_ = "Failed to execute execvp for " + utf8_lossy(command.program) + ": ";

    struct rlimit limit { };
    highest_descriptor_ = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        ? static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX))
        : 65536;
}

void LaunchPlan::prepare_environment(const Command& command, Kind kind)
{
    const NulCheck nul_check(command, kind);
    const auto& mode = command.env;
    std::map<std::string, std::string> variables;
    if (mode.kind == EnvMode::Kind::Inherit || mode.kind == EnvMode::Kind::Merge) {
        for (auto& [name, value] : own_environment())
            variables.insert_or_assign(std::move(name), std::move(value));
    }
    for (const auto& [name, value] : mode.value) {
        nul_check.check(name, "Env string cannot contain 0 byte");
        nul_check.check(value, "Env string cannot contain 0 byte");
        if (!is_valid_variable_name(name) && environment_failure_line_.empty()) {
            if (kind == Kind::Pipes)
                throw_with_cause("Failed to execute " + describe(command), OsError(EINVAL));
            environment_failure_line_ = fmt::format(
                "Failed to set environment variable {}: {}\n", debug_quote(name), OsError(EINVAL).what());
        }
        variables.insert_or_assign(name, value);
    }
    for (const auto& [name, value] : variables) environment_.add(name + "=" + value);
    environment_.seal();
}

void LaunchPlan::prepare_candidates(const Command& command)
{
    const std::string& program = command.program;
    if (program.find('/') != std::string::npos) {
        candidates_.add(program);
        candidates_.seal();
        return;
    }
    if (program.empty()) {
        candidates_.seal();
        return;
    }
    // The child's own PATH decides where a bare name is found; without one (a
    // cleared or replaced environment) the daemon's PATH is used.
    const auto own_path = command.env.value.find("PATH");
    const std::string search_path
        = own_path != command.env.value.end() ? own_path->second : default_search_path();
    std::string_view remaining = search_path;
    while (true) {
        const auto separator = remaining.find(':');
        const std::string_view directory = remaining.substr(0, separator);
        candidates_.add(directory.empty() ? program : std::string(directory) + "/" + program);
        if (separator == std::string_view::npos) break;
        remaining.remove_prefix(separator + 1);
    }
    candidates_.seal();
}

void LaunchPlan::fail(int& report, int error, const std::string& line_prefix) const noexcept
{
    if (kind_ == Kind::Pipes) {
        report = error;
    } else {
        write_text(STDERR_FILENO, line_prefix);
        write_text(STDERR_FILENO, errno_name(error));
        write_text(STDERR_FILENO, "\n");
    }
    _exit(child_failure_status);
}

void LaunchPlan::run_in_child(const ChildStdio& stdio, int& report) const noexcept
{
    reset_signals();
    if (stdio.terminal >= 0 && !take_terminal(stdio.terminal)) _exit(terminal_failure_status);
    if (const int error = install_stdio(stdio); error != 0) fail(report, error, exec_failure_prefix_);
    close_inherited_descriptors(highest_descriptor_);

    if (current_dir_) {
        int error = current_dir_error_;
        if (error == 0 && chdir(current_dir_->c_str()) != 0) error = errno;
        if (error != 0) fail(report, error, chdir_failure_prefix_);
    }
    if (!environment_failure_line_.empty()) {
        write_text(STDERR_FILENO, environment_failure_line_);
        _exit(child_failure_status);
    }

    // Like execvp: go on with the next directory of the search path while the
    // program is not found there, and report a denied one when nothing else ran.
    int error = ENOENT;
    bool denied = false;
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
        execve(candidates_.data()[i], arguments_.data(), environment_.data());
        error = errno;
        if (error == EACCES) {
            denied = true;
        } else if (!search_goes_on(error)) {
            fail(report, error, exec_failure_prefix_);
        }
    }
    fail(report, denied ? EACCES : error, exec_failure_prefix_);
}

} // namespace vendrel::exec
