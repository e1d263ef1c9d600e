#pragma once

#include "util/uid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vendrel::server {

// The parsed command line.
struct Opts {
    std::uint16_t port = 0;
    bool exposed = false;
    std::optional<std::string> logs_path;
    util::UID instance_uid;

    // "Opts { port: 9000, exposed: false, logs_path: None, instance_uid: abc }"
    std::string debug() const;
};

// The command line as parsed, or the exit status when the parser has already answered (help,
// version, or a usage error written to standard error).
std::variant<Opts, int> parse_command_line(int argc, const char* const* argv);

// An unsigned 16-bit decimal number; a leading '+' is accepted.
std::variant<std::uint16_t, std::string> parse_port(std::string_view text);

} // namespace vendrel::server
