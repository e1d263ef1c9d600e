#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exec/command.hpp"

namespace vendrel::exec {

// A list of NUL-terminated texts with a null-terminated pointer array over
// them, as execve takes them. The pointers are fixed once `seal` has run.
class CStringArray {
public:
    CStringArray() = default;
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;

    void add(std::string text) { texts_.push_back(std::move(text)); }
    void seal();
    char* const* data() const { return pointers_.data(); }
    std::size_t size() const { return texts_.size(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> pointers_;
};

// Standard descriptors of a child: pipe ends, or the child's terminal.
struct ChildStdio {
    int input = -1;
    int output = -1;
    int error = -1;
    // When set, the child starts a new session with this terminal as its controlling terminal.
    int terminal = -1;

    static ChildStdio of_terminal(int terminal) { return {terminal, terminal, terminal, terminal}; }
};

// Everything a child needs, built before it starts: until it executes its
// program the child shares the daemon's memory and runs beside the daemon's
// threads, so it makes only async-signal-safe calls, composes no text,
// allocates nothing and writes nothing of the daemon's but its error report.
class LaunchPlan {
public:
    enum class Kind { Pipes, Terminal };

    // Throws when the command cannot be started at all (a NUL byte in a text,
    // an invalid variable name with pipes). With pipes the error is
    // "Failed to execute <description>" over its cause.
    LaunchPlan(const Command& command, Kind kind);
    LaunchPlan(const LaunchPlan&) = delete;
    LaunchPlan& operator=(const LaunchPlan&) = delete;

    // Runs in the child: resets signals, takes the terminal, wires the
    // descriptors, closes every other inherited descriptor, changes directory
    // and executes the program. Never returns; a failure ends the child with
    // status 127. A pipes child leaves the error number in `report` for the
    // daemon, which reads it once the child has gone; a terminal child writes
    // one line to its terminal instead.
    [[noreturn]] void run_in_child(const ChildStdio& stdio, int& report) const noexcept;

private:
    void prepare_environment(const Command& command, Kind kind);
    void prepare_candidates(const Command& command);
    [[noreturn]] void fail(int& report, int error, const std::string& line_prefix) const noexcept;

    Kind kind_;
    CStringArray arguments_;
    CStringArray environment_;
    CStringArray candidates_; // paths handed to execve in turn, as execvp would try them
    std::optional<std::string> current_dir_;
    int current_dir_error_ = 0; // known before the start: too long, or holds a NUL byte
    std::string environment_failure_line_; // a variable name setenv would refuse
    std::string chdir_failure_prefix_;
    std::string exec_failure_prefix_;
    int highest_descriptor_ = 0;
};

} // namespace vendrel::exec
