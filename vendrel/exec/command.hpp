#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vendrel::exec {

// How the child's environment is derived from the daemon's own.
struct EnvMode {
    enum class Kind { Clear, Inherit, Replace, Merge };
    Kind kind = Kind::Inherit;
    // Variables to set (Replace, Merge); empty and unused otherwise.
    std::map<std::string, std::string> value;
};

struct Command {
    std::string program; // a path, or a bare name looked up in PATH
    std::vector<std::string> arguments;
    std::optional<std::string> current_dir;
    EnvMode env;
};

struct PtyOptions {
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    bool echo = true;
};

std::string debug_form(const EnvMode& env);
std::string debug_form(const Command& command);
std::string debug_form(const PtyOptions& options);

// "\"prog\" (cwd None, arguments [...], env Inherit)": names a start in errors.
std::string describe(const Command& command);

} // namespace vendrel::exec
