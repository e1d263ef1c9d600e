#pragma once

#include <optional>
#include <string>

namespace vendrel::exec {

// How a child ended: its exit code, or no code when a signal ended it.
struct ExitStatus {
    std::optional<int> code;
};

// "ExitStatus { code: Some(0) }" / "ExitStatus { code: None }".
std::string debug_form(const ExitStatus& status);

} // namespace vendrel::exec
