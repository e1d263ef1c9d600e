/*
 * Parses the daemon's command line with CLI11 and formats the result for the start-up record. The
 * port and instance values are kept as raw strings and checked by the same parsers that later
 * build Opts, so the std::get calls at the end only see text that already passed.
 */
#include "server/options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <iostream>

namespace vendrel::server {

namespace {

constexpr int usage_error_status = 2;

// A text in double quotes, with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
            else
                out += c;
        }
    }
    return out + "\"";
}

CLI::Validator port_check()
{
    return CLI::Validator(
        [](std::string& value) {
            const auto port = parse_port(value);
            const auto* error = std::get_if<std::string>(&port);
            return error ? *error : std::string();
        },
        "");
}

CLI::Validator uid_check()
{
    return CLI::Validator(
        [](std::string& value) {
            const auto uid = util::UID::parse(value);
            const auto* error = std::get_if<util::UidParseError>(&uid);
            return error ? error->display() : std::string();
        },
        "");
}

} // namespace

std::string Opts::debug() const
{
    return fmt::format("Opts {{ port: {}, exposed: {}, logs_path: {}, instance_uid: {} }}", port, exposed,
                       logs_path ? "Some(" + debug_quoted(*logs_path) + ")" : std::string("None"), instance_uid.as_str());
}

std::variant<std::uint16_t, std::string> parse_port(std::string_view text)
{
    if (text.empty())
        return std::string("cannot parse integer from empty string");
    // A lone "+" is kept, so it reaches the digit loop and fails there as an invalid digit.
    if (text.front() == '+' && text.size() > 1)
        text.remove_prefix(1);
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::string("invalid digit found in string");
        value = value * 10 + static_cast<unsigned long>(c - '0');
        // The check after each digit keeps the value from overflowing on long input: "65536" fails
        // at its last digit, and "99999999999" fails at its fifth. Leading zeros pass, so "08080"
        // gives 8080.
        if (value > 0xFFFF)
            return std::string("number too large to fit in target type");
    }
    return static_cast<std::uint16_t>(value);
}

std::variant<Opts, int> parse_command_line(int argc, const char* const* argv)
{
    CLI::App app("", "server");
    app.set_version_flag("--version", "0.1.0");
    std::string port;
    bool exposed = false;
    std::optional<std::string> logs_path;
    std::string instance;
    app.add_option("--port", port)->required()->type_name("<port>")->check(port_check());
    app.add_flag("--exposed", exposed, "Listen on all interfaces");
    app.add_option("--logs-path", logs_path)->type_name("<logs-path>");
    app.add_option("--instance", instance, "How qrd will introduce himself")
        ->required()
        ->type_name("<instance-uid>")
        ->check(uid_check());
    // A repeated option is a usage error, so no value silently wins over another.
    for (auto* option : app.get_options())
        option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit writes the help, the version or the error and returns its status. Any nonzero
        // status becomes 2.
        const int status = app.exit(error);
        return status == 0 ? 0 : usage_error_status;
    }
    // Neither get can throw, because the validators refused any text these parsers reject before
    // parse returned.
    return Opts{std::get<std::uint16_t>(parse_port(port)), exposed, logs_path,
                std::get<util::UID>(util::UID::parse(instance))};
}

} // namespace vendrel::server
