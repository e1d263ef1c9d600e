/*
 * Reads a frame in two levels. An ObjectReader over the envelope unescapes "payload" into
 * payload_scratch_, or views it in place, while noting its quotation marks and reverse solidi in
 * payload_specials_. The payload's members are then listed with that index, so their strings are
 * skipped without being read again. member, object_member and string_member search the members_
 * that read filled, so read must come first.
 */
#include "vendrel/wire/incoming_message.hpp"

#include <stdexcept>

namespace bench::vendrel::wire {

void IncomingMessage::read(std::string_view frame)
{
    ObjectReader envelope(frame);
    std::string kind_scratch;
    std::string_view kind;
    // Reset so that a frame lacking "origin" or "payload" keeps no view from the previous read and
    // fails the check below.
    payload_ = {};
    origin_ = {};
    for (std::string_view key; envelope.next(key);) {
        if (key == "type")
            kind = envelope.string(kind_scratch);
        else if (key == "origin")
            origin_ = envelope.string(origin_scratch_);
        else if (key == "payload")
            payload_ = envelope.string(payload_scratch_, &payload_specials_);
        else
            envelope.value(key);
    }
    if (kind != "envelope" || payload_.empty())
        throw std::runtime_error("not an envelope with a payload: " + std::string(frame.substr(0, 200)));
    object_members(payload_, members_, &payload_specials_);
    type_ = string_member("type", type_scratch_);
    const auto* stream = find_member(members_, "streamId");
    const auto* request = find_member(members_, "requestId");
    if (!stream && !request)
        throw std::runtime_error("message without an id: " + std::string(payload_.substr(0, 200)));
    // When both ids are present, "streamId" is the one used.
    id_ = member_string(stream ? *stream : *request, id_scratch_);
}

std::string_view IncomingMessage::member(std::string_view key) const
{
    const auto* found = find_member(members_, key);
    return found ? found->value : std::string_view();
}

void IncomingMessage::object_member(std::string_view key, std::vector<Member>& members) const
{
    const auto* found = find_member(members_, key);
    if (!found)
        throw std::runtime_error("message without \"" + std::string(key) + "\"");
    // The nested object's text lies inside the payload, so the payload's index also serves its
    // strings.
    object_members(found->value, members, &payload_specials_);
}

std::string_view IncomingMessage::string_member(std::string_view key, std::string& scratch) const
{
    const auto* found = find_member(members_, key);
    if (!found)
        throw std::runtime_error("message without \"" + std::string(key) + "\"");
    return member_string(*found, scratch);
}

} // namespace bench::vendrel::wire
