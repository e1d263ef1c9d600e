/*
 * Reads the host's processes from /proc. snapshot lists the entries of /proc whose names are
 * numbers. read_process then reads each one's stat line, its NUL-separated cmdline and environ,
 * and its exe and cwd links. A process whose stat file cannot be read or parsed is left out, while
 * other unreadable files only leave their facts empty. The file also maps stat state letters to
 * ProcessState and names, and sends signals by pid.
 */
#include "exec/process_table.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace vendrel::exec {
namespace {

namespace fs = std::filesystem;

// Splits on NUL bytes and never adds an empty part for a trailing NUL, because the loop stops at
// the end. So "a\0b\0" gives {"a","b"}, "a\0\0b" gives {"a","","b"}, and empty content gives no
// parts.
std::vector<std::string> split_nul_separated(const std::string& content)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start < content.size()) {
        const auto end = content.find('\0', start);
        if (end == std::string::npos) {
            parts.push_back(content.substr(start));
            break;
        }
        parts.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Any failure, such as a link the daemon may not read, gives an empty text instead of an error.
std::string read_link(const fs::path& path)
{
    std::error_code error;
    const auto target = fs::read_symlink(path, error);
    return error ? std::string() : target.string();
}

// Accepts only names made wholly of digits that fit 32 bits, so entries such as "self" or "12a"
// give nullopt and snapshot skips them.
std::optional<std::uint32_t> parse_pid(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "pid (name) S ppid ...": the name may hold blanks and parentheses, so it ends
// at the last closing parenthesis.
bool parse_stat(const std::string& stat, ProcessFacts& facts)
{
    // With "1 (a) b) S 0", rfind finds the second ')', so the name is "a) b" and the rest yields
    // state "S" and parent 0.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    facts.name = stat.substr(open + 1, close - open - 1);
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    std::int64_t parent = 0;
    if (!(rest >> state >> parent)) return false;
    facts.state = state_from_letter(state.empty() ? '\0' : state.front());
    // A parent of 0 or less leaves parent unset rather than recording it.
    if (parent > 0) facts.parent = static_cast<std::uint32_t>(parent);
    return true;
}

} // namespace

std::optional<std::string> read_whole_file(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    // Reads until read returns 0 and retries on EINTR. Any other error closes the descriptor and
    // gives nullopt, so a partly read file is never returned as content.
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        ::close(fd);
        if (count < 0) return std::nullopt;
        return content;
    }
}

// 'X' and 'x' both mean Dead. Any other letter, and the NUL passed for an empty state field, map
// to Unknown.
ProcessState state_from_letter(char letter)
{
    switch (letter) {
    case 'D':
        return ProcessState::Idle;
    case 'R':
        return ProcessState::Run;
    case 'S':
        return ProcessState::Sleep;
    case 'T':
        return ProcessState::Stop;
    case 'Z':
        return ProcessState::Zombie;
    case 't':
        return ProcessState::Tracing;
    case 'X':
    case 'x':
        return ProcessState::Dead;
    case 'K':
        return ProcessState::Wakekill;
    case 'W':
        return ProcessState::Waking;
    case 'P':
        return ProcessState::Parked;
    default:
        return ProcessState::Unknown;
    }
}

const char* state_name(ProcessState state)
{
    switch (state) {
    case ProcessState::Idle:
        return "Idle";
    case ProcessState::Run:
        return "Run";
    case ProcessState::Sleep:
        return "Sleep";
    case ProcessState::Stop:
        return "Stop";
    case ProcessState::Zombie:
        return "Zombie";
    case ProcessState::Unknown:
        return "Unknown";
    case ProcessState::Tracing:
        return "Tracing";
    case ProcessState::Dead:
        return "Dead";
    case ProcessState::Wakekill:
        return "Wakekill";
    case ProcessState::Waking:
        return "Waking";
    case ProcessState::Parked:
        return "Parked";
    }
    // Reached only for a value outside the named enumerators, which the switch does not cover.
    return "Unknown";
}

std::optional<ProcessFacts> read_process(std::uint32_t pid)
{
    const fs::path directory = fs::path("/proc") / std::to_string(pid);
    const auto stat = read_whole_file(directory / "stat");
    ProcessFacts facts;
    facts.pid = pid;
    // Only the stat file decides whether the process is reported; pid is set first so that the
    // facts are complete once parse_stat has filled name, state and parent.
    if (!stat || !parse_stat(*stat, facts)) return std::nullopt;
    if (const auto command_line = read_whole_file(directory / "cmdline"))
        facts.command_line = split_nul_separated(*command_line);
    if (const auto environment = read_whole_file(directory / "environ"))
        facts.environment = split_nul_separated(*environment);
    facts.executable = read_link(directory / "exe");
    facts.current_dir = read_link(directory / "cwd");
    return facts;
}

ProcessTable ProcessTable::snapshot()
{
    ProcessTable table;
    std::error_code error;
    // An error opening /proc is held in error and leaves the table empty instead of throwing.
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto pid = parse_pid(entry.path().filename().native());
        if (!pid) continue;
        if (auto facts = read_process(*pid)) table.processes_.push_back(std::move(*facts));
    }
    return table;
}

const ProcessFacts* ProcessTable::find(std::uint32_t pid) const
{
    // Linear search; with duplicate pids, the first one stored wins.
    const auto found = std::find_if(
        processes_.begin(), processes_.end(), [pid](const ProcessFacts& facts) { return facts.pid == pid; });
    return found == processes_.end() ? nullptr : &*found;
}

bool send_signal(std::uint32_t pid, int signal)
{
    // A number above the largest pid would turn into a negative one, which
    // kill(2) reads as a process group, or as every process for -1.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    // Refusing 0 matters too, since kill with pid 0 signals the caller's whole process group. Any
    // failure, such as ESRCH or EPERM, is reported only as false.
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

} // namespace vendrel::exec
