#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace vendrel::logging {

// The environment variable that holds the comma-separated level directives.
inline constexpr const char* log_env_variable = "VENDREL_LOG";

enum class Level { error, warn, info, debug, trace };

// Which records pass: the root level (absent: nothing passes at the root) and levels of modules,
// each applying to its module path and every path below it ("a" covers "a::b").
struct LogSpec {
    std::optional<Level> root_level;
    std::unordered_map<std::string, Level> module_levels;
};

struct LogSpecError {
    enum class Kind { InvalidLogLevel, InvalidDirective, ConfigError };
    Kind kind;
    std::string text;

    // The variant name followed by the carried text in parentheses.
    std::string debug() const;
};

// One directive: a bare level (the root level) or a module path with its level.
using Directive = std::variant<Level, std::pair<std::string, Level>>;

LogSpec default_log_spec();

// The directives in VENDREL_LOG; none when it is unset or not valid UTF-8. Bad directives are skipped.
std::optional<LogSpec> parse_log_spec();
LogSpec parse_log_spec_text(std::string_view value);

std::variant<Directive, LogSpecError> parse_directive(std::string_view text);
std::variant<Level, LogSpecError> parse_level(std::string_view text);

// The level that decides for `module_path`: the most specific module entry, else the root.
std::optional<Level> effective_level(const LogSpec& spec, std::string_view module_path);

// Why the logging configuration would refuse the directives: a module path that is not a logger name
// (empty, or with an empty "::" component).
std::optional<LogSpecError> config_error(const LogSpec& spec);

} // namespace vendrel::logging
