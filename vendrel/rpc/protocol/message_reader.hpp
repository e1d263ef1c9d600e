#pragma once

// Reading of tagged message envelopes: "type" anywhere among the members, unknown members
// skipped, missing and repeated members refused, and the array form (kind name first, then the
// members in declared order). Failures throw JsonReadError.

#include "rpc/json_codec.hpp"
#include "rpc/protocol/failure_info.hpp"
#include "rpc/protocol/json_text.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vendrel::rpc::protocol {

// Where the members of one record come from. Readers may move the values out: each is read once.
class MemberSource {
public:
    // The members of `object`; `repeated` names its keys that occurred more than once.
    MemberSource(json::object& object, const std::set<std::string>* repeated, const JsonDocument& document);
    // Array elements; `first_index` is the index of the first of them in the enclosing array.
    MemberSource(std::span<json::value> elements, std::size_t first_index, const JsonDocument& document);

    // Keys repeated in the object nested at `label` (a member key or an element index).
    const std::set<std::string>* repeated_nested(const std::string& label) const;
    const JsonDocument& document() const { return document_; }

    struct Member {
        std::string_view key;
        bool optional;
        // Reads the found value into the record; `label` locates it for nested lookups.
        std::function<void(json::value& value, const std::string& label)> read;
    };

    // Reads the members in declared order. `short_text` is the expected text of an array with
    // too few elements ("struct Envelope with 3 elements").
    void read(std::string_view short_text, const std::vector<Member>& members) const;

private:
    void read_object(const std::vector<Member>& members) const;
    void read_elements(std::string_view short_text, const std::vector<Member>& members) const;

    json::object* object_ = nullptr;
    const std::set<std::string>* repeated_ = nullptr;
    std::span<json::value> elements_;
    std::size_t first_index_ = 0;
    const JsonDocument& document_;
};

// A tagged message: its kind name and the source of the kind's members.
struct TaggedMessage {
    std::string kind;
    MemberSource members;
};

// Finds the kind of a tagged message. `expected` names the enum ("internally tagged enum
// RpcMessage"), `kinds` its kind names in order.
TaggedMessage read_tag(JsonDocument& document, std::string_view expected,
                       const std::vector<std::string_view>& kinds);

// Reads a whole text as a tagged message: `parse` reads the JSON (parse_json or a reader of the
// same result for the shape expected), `read_kind` turns the tagged message into the result.
// Errors found after parsing get the position where reading stopped.
template <class Message, class ReadKind>
Message read_tagged(std::string_view text, std::string_view expected,
                    const std::vector<std::string_view>& kinds, ReadKind read_kind,
                    JsonDocument (*parse)(std::string_view) = parse_json)
{
    JsonDocument document = parse(text);
    try {
        return read_kind(read_tag(document, expected, kinds));
    } catch (const JsonReadError& error) {
        throw JsonReadError(std::string(error.text()) + end_position(text));
    }
}

// Reads the members of one kind into a fresh `Kind`; `members_of` names them for that record.
template <class Message, class Kind, class MembersOf>
Message read_kind_members(const MemberSource& source, std::string_view short_text, MembersOf members_of)
{
    Kind kind{};
    source.read(short_text, members_of(kind));
    return Message(std::move(kind));
}

// Puts `source` in the place of `target` with the storage of its document: an assignment would copy
// it into the target's own storage.
template <class T>
void take_over(T& target, T&& source) noexcept
{
    std::destroy_at(&target);
    std::construct_at(&target, std::move(source));
}

// A required member read with T's JSON rules into `target`. A JSON value, object or string is
// moved, not copied: an envelope's payload, a stream item or call arguments may be large.
template <class T>
MemberSource::Member member(std::string_view key, T& target)
{
    return {key, false, [&target](json::value& value, const std::string&) {
                if constexpr (std::is_same_v<T, json::value>) {
                    take_over(target, std::move(value));
                } else if constexpr (std::is_same_v<T, json::object>) {
                    if (value.is_object())
                        take_over(target, std::move(value.get_object()));
                    else
                        target = read_json<T>(value);
                } else if constexpr (std::is_same_v<T, json::string>) {
                    if (value.is_string())
                        take_over(target, std::move(value.get_string()));
                    else
                        target = read_json<T>(value);
                } else {
                    target = read_json<T>(value);
                }
            }};
}

MemberSource::Member failure(std::string_view key, FailureInfo& target, const MemberSource& source);
MemberSource::Member optional_failure(std::string_view key, std::optional<FailureInfo>& target,
                                      const MemberSource& source);

} // namespace vendrel::rpc::protocol
