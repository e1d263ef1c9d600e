#pragma once

#include "rpc/json_codec.hpp"
#include "rpc/protocol/json_text.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vendrel::rpc::protocol {

// A byte buffer that travels inside JSON as standard base64 text with padding. Every byte payload
// of the services (file contents, process and socket data) is one.
class Base64 {
public:
    // How groups of characters are encoded and decoded: with the processor's wide instructions
    // where it has them (checked at run time), or a group at a time, which every processor can.
    // Both give the same text, bytes and error texts.
    enum class Instructions { widest, groups };

    // True when this processor has the wide instructions `widest` uses.
    static bool has_wide_instructions();

    Base64() = default;
    explicit Base64(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    Base64(const std::uint8_t* data, std::size_t size) : bytes_(data, data + size) {}

    std::span<const std::uint8_t> as_bytes() const { return bytes_; }
    std::vector<std::uint8_t> into_bytes() && { return std::move(bytes_); }

    std::string encode(Instructions instructions = Instructions::widest) const;
    // The encoding as a string literal, written straight into `out`.
    void write_to(JsonOutput& out) const;
    // Characters of the encoding.
    std::size_t encoded_size() const;
    // The encoding as a JSON string, written in place.
    json::value to_json_string() const;

    // Padding is optional; anything else outside the alphabet, and non-zero unused bits in the
    // last character, throw JsonReadError with the text the peer sees.
    static Base64 decode(std::string_view text, Instructions instructions = Instructions::widest);

    // For log records: Base64("..."), shortened in the middle past 32 characters.
    std::string debug_text() const;

    friend bool operator==(const Base64&, const Base64&) = default;

private:
    void encode_into(char* out, Instructions instructions) const;

    std::vector<std::uint8_t> bytes_;
};

// A stream item of bytes: their Base64 string, alone or inside fixed JSON text (`before` and
// `after`, e.g. `{"type":"success","value":` and `}`). Written into a message without a
// json::value in between.
struct ByteContent {
    Base64 bytes;
    std::string_view before;
    std::string_view after;
};

} // namespace vendrel::rpc::protocol

namespace vendrel::rpc {

template <>
struct JsonCodec<protocol::Base64> {
    static protocol::Base64 read(const json::value& value)
    {
        if (!value.is_string())
            throw protocol::invalid_type(value, "a string");
        return protocol::Base64::decode(value.get_string());
    }
    static json::value write(const protocol::Base64& item) { return item.to_json_string(); }
    static std::optional<protocol::ByteContent> byte_content(protocol::Base64& item)
    {
        return protocol::ByteContent{std::move(item), {}, {}};
    }
};

} // namespace vendrel::rpc
