#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vendrel::exec {

// Scheduling state of a process, from the state letter of its stat line.
enum class ProcessState { Idle, Run, Sleep, Stop, Zombie, Unknown, Tracing, Dead, Wakekill, Waking, Parked };

ProcessState state_from_letter(char letter);
const char* state_name(ProcessState state);

// Facts of one process. Texts are the bytes the system reports; they need not
// be valid UTF-8. Facts the daemon may not read (another user's environment,
// a kernel thread's executable) are empty.
struct ProcessFacts {
    std::string name;
    std::vector<std::string> command_line;
    std::string executable;
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;
    ProcessState state = ProcessState::Unknown;
    std::vector<std::string> environment;
    std::string current_dir;
};

// A snapshot of the host's processes, read from /proc.
class ProcessTable {
public:
    static ProcessTable snapshot();

    explicit ProcessTable(std::vector<ProcessFacts> processes = {})
        : processes_(std::move(processes))
    {
    }

    const std::vector<ProcessFacts>& processes() const { return processes_; }
    const ProcessFacts* find(std::uint32_t pid) const;

private:
    std::vector<ProcessFacts> processes_;
};

// The whole content of a file, or nullopt when it cannot be opened or read to its end: a file of
// /proc whose process ends while it is read fails the read (ESRCH), and a snapshot goes on without
// that process rather than failing.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Reads one process; nothing when it does not exist (or ended meanwhile).
std::optional<ProcessFacts> read_process(std::uint32_t pid);

// kill(2): true when it returned 0.
bool send_signal(std::uint32_t pid, int signal);

} // namespace vendrel::exec
