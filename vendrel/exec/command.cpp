/*
 * Renders commands, environment modes and terminal options as debug text for logs and errors,
 * built on the quoting helpers.
 */
#include "exec/command.hpp"

#include <fmt/format.h>

#include "exec/debug_text.hpp"

namespace vendrel::exec {

std::string debug_form(const EnvMode& env)
{
    switch (env.kind) {
    case EnvMode::Kind::Clear:
        return "Clear";
    case EnvMode::Kind::Inherit:
        return "Inherit";
    case EnvMode::Kind::Replace:
        return "Replace { value: " + debug_map(env.value) + " }";
    case EnvMode::Kind::Merge:
        return "Merge { value: " + debug_map(env.value) + " }";
    }
    // Reached only by a kind value outside the four named ones, and yields an empty text.
    return {};
}

std::string debug_form(const Command& command)
{
    return fmt::format("Command {{ program: {}, arguments: {}, current_dir: {}, env: {} }}",
        debug_quote(command.program), debug_list(command.arguments), debug_optional(command.current_dir),
        debug_form(command.env));
}

std::string debug_form(const PtyOptions& options)
{
    return fmt::format(
        "PtyOptions {{ rows: {}, cols: {}, echo: {} }}", options.rows, options.cols, options.echo);
}

// Unlike debug_form, the program goes inside plain quotes without escaping, and the arguments
// leave it out: program ls with argument -l gives "ls" (cwd None, arguments ["-l"], env Inherit).
std::string describe(const Command& command)
{
    return fmt::format("\"{}\" (cwd {}, arguments {}, env {})", command.program,
        debug_optional(command.current_dir), debug_list(command.arguments), debug_form(command.env));
}

} // namespace vendrel::exec
