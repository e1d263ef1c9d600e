#pragma once

// JSON text in and out of the daemon. Parsing is Boost.JSON's; this layer adds what peers and logs
// expect on top of it: error texts with their position, the nesting limit, notice of repeated keys
// in message envelopes, and writing with object keys in ascending byte order at every depth.

#include "rpc/protocol/read_errors.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace vendrel::rpc::protocol {

namespace json = boost::json;

// Arrays and objects may nest this deep; one level more is refused.
inline constexpr std::size_t max_nesting = 127;

// One parsed JSON text, with what a reader of message envelopes needs beyond the value itself.
struct JsonDocument {
    json::value value;
    // Keys repeated in the outermost object (a repeated key keeps its last value in `value`).
    std::set<std::string> repeated_keys;
    // Keys repeated in objects one level down, by the member key (or element index) holding them.
    std::map<std::string, std::set<std::string>> repeated_nested_keys;
};

// Storage for the values of one parsed text: taken in bulk, beginning with a block held with the
// storage itself, and given back all at once when the last value that uses it goes, instead of an
// allocation and a release for every string, key and container of a message.
json::storage_ptr document_storage();

// Parses one whole JSON text; only JSON white space may surround the value. Throws JsonReadError
// whose text is the reason followed by its position (" at line L column C").
JsonDocument parse_json(std::string_view text);

// Where reading a whole text stopped, for errors that readers find in its value: " at line L
// column C". Worked out only when such an error occurs: counting lines costs a pass over the text.
std::string end_position(std::string_view text);

// Where JSON text is written: as it stands, or as the content of a string literal, the way an RPC
// message travels inside its envelope. Inside a literal every character that the literal must
// escape is escaped once more, in the same pass.
class JsonOutput {
public:
    explicit JsonOutput(std::string& out, bool inside_literal = false) : out_(out), inside_literal_(inside_literal) {}

    // Text that no literal escapes: punctuation, numbers, true, false, null.
    void plain(std::string_view text) { out_ += text; }
    void plain(char c) { out_ += c; }

    // `text` as a string literal.
    void string(std::string_view text);

    // Fixed JSON text of ASCII punctuation, names and string literals without escapes, as it
    // stands; inside a literal its quotes and backslashes are escaped once more.
    void json_text(std::string_view text);

    // A string literal of `size` characters that no literal escapes, written in place by
    // `fill(char*)`: no copy and no search for characters to escape.
    template <class Fill>
    void unescaped_string(std::size_t size, Fill&& fill)
    {
        reserve_for(size);
        quote();
        const std::size_t start = out_.size();
        out_.resize(start + size);
        fill(out_.data() + start);
        quote();
    }

private:
    void reserve_for(std::size_t string_size);
    void quote();
    void escape(unsigned char c);

    std::string& out_;
    const bool inside_literal_;
};

// Appends `text` as a JSON string literal.
void write_json_string(std::string& out, std::string_view text);

// Appends `value` as compact JSON text, object keys in ascending byte order at every depth.
void write_json(std::string& out, const json::value& value);
void write_json(JsonOutput& out, const json::value& value);

std::string to_json_text(const json::value& value);

// A double as the peer's JSON writer prints it: shortest round-trip digits, always with a point
// or an exponent.
std::string format_double(double value);

} // namespace vendrel::rpc::protocol
