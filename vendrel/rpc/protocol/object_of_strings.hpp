#pragma once

#include "rpc/protocol/json_text.hpp"

#include <string_view>

namespace vendrel::rpc::protocol {

// Parses a JSON text expected to be an object whose members are all strings, as transport messages
// are, and the messages that carry a stream's text items (Base64 chunks above all). Boost's parser
// copies a string a byte at a time once it has met an escape, and the payload of an envelope is
// one long string of escaped JSON; it also checks every byte of an item as UTF-8, which text of
// ASCII alone does not need. Such objects are read here instead, runs without escapes copied
// whole. Any other text (other values, nesting, repeated keys, bytes outside ASCII, \u escapes,
// any fault) goes to parse_json: the document and the error texts are always those of parse_json.
JsonDocument parse_object_of_strings(std::string_view text);

} // namespace vendrel::rpc::protocol
