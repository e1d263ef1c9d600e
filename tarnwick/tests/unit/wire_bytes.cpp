#include "wire_bytes.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>

namespace vornix::schema_test {

std::string Hex(std::string_view spaced_hex) {
  std::string bytes;
  for (std::size_t pos = 0; pos < spaced_hex.size();) {
    if (spaced_hex[pos] == ' ') {
      ++pos;
      continue;
    }
    std::uint8_t byte = 0;
    const char* first = spaced_hex.data() + pos;
    const auto [end, error] = std::from_chars(first, first + 2, byte, 16);
    EXPECT_TRUE(error == std::errc{} && end == first + 2) << "bad hex at " << pos;
    bytes.push_back(static_cast<char>(byte));
    pos += 2;
  }
  return bytes;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (!text.empty()) text.push_back(' ');
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

std::string WritePartial(const google::protobuf::MessageLite& message) {
  std::string bytes(message.ByteSizeLong(), '\0');
  EXPECT_TRUE(message.SerializePartialToArray(bytes.data(), static_cast<int>(bytes.size())));
  return bytes;
}

}  // namespace vornix::schema_test
