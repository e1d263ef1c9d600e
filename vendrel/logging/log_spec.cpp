/*
 * Parses level directives, a comma-separated list of "level" or "module=level", into a LogSpec,
 * and resolves the level for a module path. parse_log_spec_text splits the list, parse_directive
 * splits on '=', and parse_level matches names case-insensitively; failing directives are dropped
 * silently and later ones override earlier ones. effective_level picks the longest module entry
 * covering the path on "::" boundaries. config_error checks module names separately, so a spec can
 * parse yet be refused by init_logging.
 */
#include "logging/log_spec.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace vendrel::logging {

namespace {

constexpr std::array<std::pair<std::string_view, Level>, 5> level_names{{
    {"error", Level::error},
    {"warn", Level::warn},
    {"info", Level::info},
    {"debug", Level::debug},
    {"trace", Level::trace},
}};

// Always returns at least one piece: "" gives {""}, and "a,,b" gives {"a", "", "b"}.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        // Skips the separator itself so the next search starts after it.
        text.remove_prefix(at + 1);
    }
}

// Whether every "::"-separated component of the module path is non-empty.
bool is_valid_module_path(std::string_view path)
{
    std::size_t start = 0;
    for (;;) {
        const auto at = path.find("::", start);
        // When no "::" remains, at is npos and substr clamps the count to the rest; "a::" gives
        // "a" then an empty last component, so false.
        if (path.substr(start, at - start).empty())
            return false;
        if (at == std::string_view::npos)
            return true;
        // Skips the two characters of "::".
        start = at + 2;
    }
}

} // namespace

std::string LogSpecError::debug() const
{
    switch (kind) {
    case Kind::InvalidLogLevel:
        return "InvalidLogLevel(" + text + ")";
    case Kind::InvalidDirective:
        return "InvalidDirective(" + text + ")";
    case Kind::ConfigError:
        // Falls through to the final return, so every path returns and any other kind value also
        // prints as ConfigError.
        break;
    }
    return "ConfigError(" + text + ")";
}

LogSpec default_log_spec()
{
    return LogSpec{Level::error, {}};
}

std::optional<LogSpec> parse_log_spec()
{
    const char* value = std::getenv(log_env_variable);
    if (!value || !util::is_valid_utf8(value))
        return std::nullopt;
    return parse_log_spec_text(value);
}

LogSpec parse_log_spec_text(std::string_view value)
{
    LogSpec spec;
    for (const auto piece : split(value, ',')) {
        const auto parsed = parse_directive(piece);
        const auto* directive = std::get_if<Directive>(&parsed);
        // Bad directives are skipped: "foo" and "a=b=c" leave the spec unchanged, while later good
        // pieces still apply.
        if (!directive)
            continue;
        if (const auto* root = std::get_if<Level>(directive)) {
            spec.root_level = *root;
            continue;
        }
        const auto& [module, level] = std::get<std::pair<std::string, Level>>(*directive);
        // insert_or_assign lets the last directive for a module win: "server=debug,server=warn"
        // gives warn.
        spec.module_levels.insert_or_assign(module, level);
    }
    return spec;
}

std::variant<Directive, LogSpecError> parse_directive(std::string_view text)
{
    // "rpc=trace" gives {"rpc", "trace"}; "=info" gives {"", "info"} and is accepted here with an
    // empty module, which config_error refuses later.
    const auto parts = split(text, '=');
    if (parts.size() > 2)
        return LogSpecError{LogSpecError::Kind::InvalidDirective, std::string(text)};
    // In both accepted shapes the level is the last part.
    const auto level = parse_level(parts.back());
    if (const auto* error = std::get_if<LogSpecError>(&level))
        return *error;
    if (parts.size() == 1)
        return Directive{std::get<Level>(level)};
    return Directive{std::pair{std::string(parts.front()), std::get<Level>(level)}};
}

std::variant<Level, LogSpecError> parse_level(std::string_view text)
{
    std::string lowered(text);
    // The unsigned char parameter keeps std::tolower defined for bytes above 127; the error text
    // carries the lowered form, so "LOUD" reports "loud".
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [name, level] : level_names)
        if (lowered == name)
            return level;
    // Nothing is trimmed: " info" fails, and "off" is not among the names.
    return LogSpecError{LogSpecError::Kind::InvalidLogLevel, lowered};
}

std::optional<Level> effective_level(const LogSpec& spec, std::string_view module_path)
{
    std::optional<Level> level = spec.root_level;
    std::size_t matched = 0;
    for (const auto& [module, module_level] : spec.module_levels) {
        // The "::" check makes "rpc" cover "rpc::x" but not "rpcx" or "rpc_x".
        const bool covers = module_path == module
            || (module_path.starts_with(module) && module_path.substr(module.size()).starts_with("::"));
        // The longest covering entry wins: for "rpc::socket::x", "rpc" (3) and "rpc::socket" (11)
        // both cover it, so the trace level of the latter decides.
        if (covers && module.size() >= matched) {
            matched = module.size();
            level = module_level;
        }
    }
    return level;
}

std::optional<LogSpecError> config_error(const LogSpec& spec)
{
    // Returns the first bad name met; unordered_map order is unspecified, so with several bad
    // names which one is reported is unspecified.
    for (const auto& [module, level] : spec.module_levels)
        if (!is_valid_module_path(module))
            return LogSpecError{LogSpecError::Kind::ConfigError, "Invalid logger name \"" + module + "\""};
    return std::nullopt;
}

} // namespace vendrel::logging
