/*
 * Converts the process service's wire types to and from JSON and builds the process records used
 * for listing. Internally tagged unions are read in two steps: read_tagged splits the tag from the
 * body, and each union's reader then matches the tag and either checks that a unit variant carries
 * nothing or decodes the body with a struct codec. The struct codecs for variant bodies are
 * defined here; the other codecs are declared in the header. remote_process copies host facts
 * field by field, passing each text through utf8_lossy.
 */
#include "apis/exec_types.hpp"

#include "apis/utf8.hpp"

#include <fmt/format.h>


namespace vendrel::apis {

std::string debug_form(const std::optional<Pty>& pty)
{
    if (!pty) return "None";
    // Doubled braces are fmt escapes for literal braces, so rows 24, cols 80, echo true gives
    // "Some(Pty { rows: 24, cols: 80, echo: true })".
    return fmt::format("Some(Pty {{ rows: {}, cols: {}, echo: {} }})", pty->rows, pty->cols, pty->echo);
}

RemoteProcess remote_process(const exec::ProcessFacts& facts)
{
    RemoteProcess process;
    process.name = utf8_lossy(facts.name);
    // Each argument and environment entry is converted on its own, so an invalid byte is replaced
    // only within its entry and the order is kept.
    for (const auto& argument : facts.command_line) process.cmd.push_back(utf8_lossy(argument));
    process.exe = utf8_lossy(facts.executable);
    process.pid = facts.pid;
    // The children field is not set here and stays empty.
    process.parent = facts.parent;
    process.status = facts.state;
    for (const auto& entry : facts.environment) process.environ.push_back(utf8_lossy(entry));
    process.cwd = utf8_lossy(facts.current_dir);
    return process;
}

} // namespace vendrel::apis

namespace vendrel::rpc {

namespace {

// The members of a variant with data, read from the variant's body.
struct ReplaceOrMerge {
    // Replace and Merge share this body: a single "value" map of variable names to values.
    std::map<std::string, std::string> value;
};

} // namespace

// Decodes the Resize variant's body; in the object form that body still holds "type" beside rows
// and cols.
template <> struct JsonCodec<apis::ResizeCommand> : JsonStruct<apis::ResizeCommand> {
    static constexpr std::string_view name = "variant ProcessCommand::Resize";
    static constexpr auto fields
        = std::tuple{field("rows", &apis::ResizeCommand::rows), field("cols", &apis::ResizeCommand::cols)};
};

template <> struct JsonCodec<ReplaceOrMerge> : JsonStruct<ReplaceOrMerge> {
    static constexpr std::string_view name = "variant EnvironmentOpts";
    static constexpr auto fields = std::tuple{field("value", &ReplaceOrMerge::value)};
};

namespace {

// An internally tagged union as it arrives: {"type": tag, members...}, or [tag, members...].
struct Tagged {
    std::string tag;
    // Set by read_tagged in both forms, so the variant readers take the body the same way.
    json::value body; // the object itself, or an array of the elements after the tag
};

std::string read_tag(const json::value& tag)
{
    // A non-string tag such as 3 is rejected as an invalid type.
    if (!tag.is_string()) throw protocol::invalid_type(tag, "variant identifier");
    return std::string(tag.get_string());
}

Tagged read_tagged(const json::value& value, std::string_view union_name)
{
    if (value.is_object()) {
        const json::value* tag = value.get_object().if_contains("type");
        if (!tag) throw protocol::missing_field("type");
        // The object is returned whole, "type" included.
        return {read_tag(*tag), value};
    }
    if (value.is_array()) {
        const json::array& array = value.get_array();
        if (array.empty()) throw protocol::missing_field("type");
        // For the array form, ["Resize", 24, 80] gives tag "Resize" and body [24, 80].
        return {read_tag(array.front()), json::array(array.begin() + 1, array.end())};
    }
    // Strings, numbers, booleans and null reach this line and are rejected.
    throw protocol::invalid_type(value, "internally tagged enum " + std::string(union_name));
}

// A variant without members accepts any object, and an array holding nothing after the tag.
void read_unit_variant(const json::value& body)
{
    // ["Kill", 1] leaves body [1]; the reported length adds the tag back, giving 2.
    if (body.is_array() && !body.get_array().empty())
        throw protocol::invalid_length(body.get_array().size() + 1, "1 element in sequence");
}

} // namespace

json::value JsonCodec<apis::SpawnedProcess>::write(const apis::SpawnedProcess& process)
{
    // The deferred exit code is written through its own codec under "exitCode".
    return json::object{{"pid", process.pid}, {"exitCode", write_json(process.exit_code)}};
}

apis::ProcessCommand JsonCodec<apis::ProcessCommand>::read(const json::value& value)
{
    const Tagged tagged = read_tagged(value, "ProcessCommand");
    // Tags are compared exactly and case-sensitively; an unknown tag is reported together with the
    // three accepted ones.
    if (tagged.tag == "Kill") {
        read_unit_variant(tagged.body);
        return apis::KillCommand{};
    }
    if (tagged.tag == "Interrupt") {
        read_unit_variant(tagged.body);
        return apis::InterruptCommand{};
    }
    if (tagged.tag == "Resize") return read_json<apis::ResizeCommand>(tagged.body);
    throw protocol::unknown_variant(tagged.tag, {"Kill", "Interrupt", "Resize"});
}

apis::EnvironmentOpts JsonCodec<apis::EnvironmentOpts>::read(const json::value& value)
{
    using Kind = exec::EnvMode::Kind;
    const Tagged tagged = read_tagged(value, "EnvironmentOpts");
    // Maps each wire tag to the mode kind it produces; the loop returns on the first match.
    const std::pair<std::string_view, Kind> variants[] = {{"Clear", Kind::Clear}, {"Inherit", Kind::Inherit},
        {"Replace", Kind::Replace}, {"Merge", Kind::Merge}};
    for (const auto& [name, kind] : variants) {
        if (tagged.tag != name) continue;
        if (kind == Kind::Clear || kind == Kind::Inherit) {
            read_unit_variant(tagged.body);
            // Clear and Inherit carry no variables, so the map is left empty.
            return {kind, {}};
        }
        return {kind, read_json<ReplaceOrMerge>(tagged.body).value};
    }
    throw protocol::unknown_variant(tagged.tag, {"Clear", "Inherit", "Replace", "Merge"});
}

json::value JsonCodec<exec::ProcessState>::write(exec::ProcessState state)
{
    // Only the state's name is written, under "type".
    return json::object{{"type", exec::state_name(state)}};
}

} // namespace vendrel::rpc
