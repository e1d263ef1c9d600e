#pragma once

#include <csignal>
#include <optional>
#include <string>

namespace vendrel::exec {

// How a child ended: its exit code, or no code when a signal ended it.
struct ExitStatus {
    std::optional<int> code;
};

// "ExitStatus { code: Some(0) }" / "ExitStatus { code: None }".
std::string debug_form(const ExitStatus& status);

// How waitid found a child ended, for the log: "Exited(Pid(1234), 0)" or
// "Signaled(Pid(1234), SIGKILL, false)".
std::string describe_end(const siginfo_t& info);

} // namespace vendrel::exec
