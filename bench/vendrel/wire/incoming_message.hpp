#pragma once

#include "vendrel/wire/json_text.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace bench::vendrel::wire {

// One RPC message as it arrives in a transport frame (an envelope whose "payload" is the message's
// JSON text inside a JSON string), read without building a JSON tree: the payload is found and
// unescaped in one pass, which notes where its own strings end, so that its members (and theirs)
// are located without reading their strings again: a stream item of many kilobytes costs one scan
// and one copy. Every view stays valid until the next read.
class IncomingMessage {
public:
    // Reads one frame; throws std::runtime_error unless it holds an envelope with a message.
    void read(std::string_view frame);

    std::string_view origin() const { return origin_; }
    // The message's JSON text.
    std::string_view payload() const { return payload_; }
    std::string_view type() const { return type_; }
    // The "requestId" or the "streamId" of the message.
    std::string_view id() const { return id_; }
    // The JSON text of a member's value; empty when the message has no such member.
    std::string_view member(std::string_view key) const;
    // The members of the object that is member `key`'s value, into `members`; throws when the
    // message has no such member or its value is not an object.
    void object_member(std::string_view key, std::vector<Member>& members) const;
    // The contents of a member whose value is a string; throws when it is missing or not a string.
    std::string_view string_member(std::string_view key, std::string& scratch) const;

private:
    std::vector<Member> members_;
    SpecialIndex payload_specials_;
    std::string payload_scratch_;
    std::string origin_scratch_;
    std::string type_scratch_;
    std::string id_scratch_;
    std::string_view origin_;
    std::string_view payload_;
    std::string_view type_;
    std::string_view id_;
};

} // namespace bench::vendrel::wire
