#pragma once

// JSON text read and written without building a tree: the load generator and the limit server
// handle gigabytes of stream items whose only large part is one string, so they locate values by
// scanning, touch the bytes of that string as few times as they can, and copy them only to unescape.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bench::vendrel::wire {

// Appends `text` as the inside of a JSON string: quotation marks, reverse solidi and control
// characters escaped, everything else as it is.
void append_escaped(std::string& out, std::string_view text);
// Appends `text` as a JSON string, quotation marks included.
void append_string(std::string& out, std::string_view text);

// Where the quotation marks and reverse solidi of a JSON text lie, noted while that text was
// unescaped out of the string that carried it (a message inside its envelope's "payload"): the
// text's own strings, a stream item's base64 among them, are then passed over by looking their ends
// up here rather than by reading them again.
class SpecialIndex {
public:
    void clear() { offsets_.clear(); }
    // Notes a special character at `offset` of the text; offsets come in increasing order.
    void add(std::size_t offset) { offsets_.push_back(offset); }
    // Ties the offsets to the text, once it lies where it stays.
    void attach(const char* text) { text_ = text; }
    // The first special character in [p, end), or end; p and end lie in the attached text.
    const char* find(const char* p, const char* end) const;

private:
    std::vector<std::size_t> offsets_;
    const char* text_ = nullptr;
};

// Where the JSON value that starts at `pos` (after blanks) ends: one past its last character.
// Throws std::runtime_error on text that is not JSON. With an index of `text`, strings are passed
// over through it.
std::size_t value_end(std::string_view text, std::size_t pos, const SpecialIndex* index = nullptr);

// The contents of a JSON string token (quotation marks included), unescaped: a view into the token
// when it holds no escape, otherwise into `scratch`. Throws when the token is not a string.
std::string_view string_contents(std::string_view token, std::string& scratch);

// One member of a JSON object: the key as written (between its quotation marks, escapes left as
// they are), the text of its value, and whether that value is a string without escapes.
struct Member {
    std::string_view key;
    std::string_view value;
    bool plain_string = false;
};

// The contents of a member's string value: the view itself for a plain one, otherwise as
// string_contents() reads it.
std::string_view member_string(const Member& member, std::string& scratch);

// Reads the members of one JSON object in order, each value either skipped or, for a string,
// unescaped in the same pass that finds its end.
class ObjectReader {
public:
    // Throws std::runtime_error unless `object` starts with an object. With an index of `object`
    // (or of a text it is part of), strings are passed over through it.
    explicit ObjectReader(std::string_view object, const SpecialIndex* index = nullptr);

    // Moves to the next member and gives its key; false at the end of the object.
    bool next(std::string_view& key);
    // The current member's value text, passed over.
    Member value(std::string_view key);
    // The current member's value, which must be a string, unescaped (into `scratch` if it has
    // escapes); with `found`, the special characters of the unescaped text are noted there.
    std::string_view string(std::string& scratch, SpecialIndex* found = nullptr);

private:
    std::string_view text_;
    const SpecialIndex* index_;
    std::size_t pos_ = 0;
    bool first_ = true;
};

// The members of the JSON object `object`, in order, into `members` (cleared first).
void object_members(std::string_view object, std::vector<Member>& members, const SpecialIndex* index = nullptr);

// The member `key`, or nullptr when there is none.
const Member* find_member(const std::vector<Member>& members, std::string_view key);

} // namespace bench::vendrel::wire
