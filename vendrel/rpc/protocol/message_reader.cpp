/*
 * Reads tagged message envelopes from a parsed JsonDocument. read_tag takes the kind from the
 * "type" member of an object, or from the first element of an array, and returns a MemberSource
 * over the rest. MemberSource::read passes each declared Member's value to its read callback, by
 * key for an object and by position for an array. The repeated-key sets recorded at parse time let
 * an object reader refuse a repeated member, and repeated_nested finds the set for an object one
 * level down by its label. Member callbacks hold references to their targets and to the source, so
 * these must outlive the read call.
 */
#include "rpc/protocol/message_reader.hpp"

#include <algorithm>

namespace vendrel::rpc::protocol {

namespace {

std::string read_kind(const json::value& tag, const std::vector<std::string_view>& kinds)
{
    if (!tag.is_string())
        throw invalid_type(tag, "variant identifier");
    const std::string_view kind = tag.get_string();
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
        throw unknown_variant(kind, kinds);
    return std::string(kind);
}

// A null value leaves `target` as it was, the same as an absent member; any other non-string value
// is refused.
MemberSource::Member optional_text(std::string_view key, std::optional<std::string>& target)
{
    return {key, true, [&target](const json::value& value, const std::string&) {
                if (value.is_null())
                    return;
                if (!value.is_string())
                    throw invalid_type(value, "a string");
                target = std::string(value.get_string());
            }};
}

// FailureInfo may be an object, with its keys checked against `repeated`, or an array read by
// position with labels from index 0. An array of 2 elements stops at index 2 with
// invalid_length(2, "struct FailureInfo with 5 elements").
void read_failure_info(json::value& value, const std::set<std::string>* repeated,
                       const JsonDocument& document, FailureInfo& info)
{
    std::optional<MemberSource> source;
    if (value.is_object())
        source.emplace(value.get_object(), repeated, document);
    else if (value.is_array())
        source.emplace(std::span<json::value>(value.get_array().data(), value.get_array().size()), 0, document);
    else
        throw invalid_type(value, "struct FailureInfo");
    source->read("struct FailureInfo with 5 elements",
                 {optional_text("authenticationError", info.authentication_error),
                  optional_text("securityError", info.security_error),
                  optional_text("requestError", info.request_error),
                  optional_text("transportError", info.transport_error),
                  optional_text("producerCancelled", info.producer_cancelled)});
}

} // namespace

MemberSource::MemberSource(json::object& object, const std::set<std::string>* repeated,
                           const JsonDocument& document)
    : object_(&object), repeated_(repeated), document_(document)
{
}

MemberSource::MemberSource(std::span<json::value> elements, std::size_t first_index,
                           const JsonDocument& document)
    : elements_(elements), first_index_(first_index), document_(document)
{
}

const std::set<std::string>* MemberSource::repeated_nested(const std::string& label) const
{
    const auto found = document_.repeated_nested_keys.find(label);
    return found == document_.repeated_nested_keys.end() ? nullptr : &found->second;
}

void MemberSource::read(std::string_view short_text, const std::vector<Member>& members) const
{
    if (object_)
        read_object(members);
    else
        read_elements(short_text, members);
}

// Members are visited in the object's order, not the declared order. Unknown keys are skipped
// without a repetition check, and a known key that was repeated throws before its value is read. A
// required key whose value is null still counts as present.
void MemberSource::read_object(const std::vector<Member>& members) const
{
    for (json::key_value_pair& found : *object_) {
        const auto spec = std::find_if(members.begin(), members.end(),
                                       [&](const Member& m) { return m.key == found.key(); });
        if (spec == members.end())
            continue;
        if (repeated_ && repeated_->contains(std::string(found.key())))
            throw duplicate_field(found.key());
        spec->read(found.value(), std::string(found.key()));
    }
    for (const Member& spec : members) {
        if (!spec.optional && !object_->contains(spec.key))
            throw missing_field(spec.key);
    }
}

// The label is the index in the enclosing array. For read_tag's span, which starts at element 1,
// the member at position 0 gets "1", which is the label the parser gave a nested container there.
// Optional members are still required in this form.
void MemberSource::read_elements(std::string_view short_text, const std::vector<Member>& members) const
{
    std::size_t index = 0;
    for (const Member& spec : members) {
        if (index == elements_.size())
            throw invalid_length(index, short_text);
        spec.read(elements_[index], std::to_string(first_index_ + index));
        ++index;
    }
    if (elements_.size() > members.size())
        throw invalid_length(elements_.size(), detail::elements_text(members.size()) + " in sequence");
}

TaggedMessage read_tag(JsonDocument& document, std::string_view expected,
                       const std::vector<std::string_view>& kinds)
{
    json::value& value = document.value;
    // Element 0 holds the kind, so the member span skips it and starts its indexes at 1.
    if (value.is_array()) {
        json::array& elements = value.get_array();
        if (elements.empty())
            throw missing_field("type");
        return TaggedMessage{read_kind(elements[0], kinds),
                             MemberSource(std::span<json::value>(elements.data() + 1, elements.size() - 1),
                                          1, document)};
    }
    if (!value.is_object())
        throw invalid_type(value, expected);
    json::object& object = value.get_object();
    // The object keeps only the last "type", so a repeated one can be seen only in the keys
    // recorded by the parser.
    if (document.repeated_keys.contains("type"))
        throw duplicate_field("type");
    const json::value* tag = object.if_contains("type");
    if (!tag)
        throw missing_field("type");
    return TaggedMessage{read_kind(*tag, kinds), MemberSource(object, &document.repeated_keys, document)};
}

// The label passed to the callback is the member key, or the element index, that locates the
// nested object's repeated keys.
MemberSource::Member failure(std::string_view key, FailureInfo& target, const MemberSource& source)
{
    return {key, false, [&target, &source](json::value& value, const std::string& label) {
                read_failure_info(value, source.repeated_nested(label), source.document(), target);
            }};
}

MemberSource::Member optional_failure(std::string_view key, std::optional<FailureInfo>& target,
                                      const MemberSource& source)
{
    return {key, true, [&target, &source](json::value& value, const std::string& label) {
                if (value.is_null())
                    return;
                // The value is read into a local first, so a throw leaves `target` unchanged.
                FailureInfo info;
                read_failure_info(value, source.repeated_nested(label), source.document(), info);
                target = std::move(info);
            }};
}

} // namespace vendrel::rpc::protocol
