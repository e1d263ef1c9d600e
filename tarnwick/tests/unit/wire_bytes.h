// Byte helpers for schema tests: frames are written as spaced hex and compared as hex.
#pragma once

#include <google/protobuf/message_lite.h>

#include <string>
#include <string_view>

namespace vornix::schema_test {

// "1a 04 0a" -> the three bytes 0x1a 0x04 0x0a.
std::string Hex(std::string_view spaced_hex);

// The bytes as spaced lower-case hex, for readable comparisons.
std::string ToHex(std::string_view bytes);

// The bridge's write path: size once, then write without checking required fields.
std::string WritePartial(const google::protobuf::MessageLite& message);

}  // namespace vornix::schema_test
