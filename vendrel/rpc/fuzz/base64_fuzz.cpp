// Base64 in both directions. Any bytes encode to padded text of the expected length that decodes
// to the same bytes; any text that decodes is canonical, so encoding its bytes gives the text
// back (padding aside), and the JSON reader of a string agrees with the decoder.

#include "fuzz_check.hpp"
#include "rpc/protocol/base64.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using vendrel::fuzz::require;
using vendrel::rpc::protocol::Base64;
using vendrel::rpc::protocol::JsonReadError;

std::string_view without_padding(std::string_view text)
{
    return text.substr(0, text.find_last_not_of('=') + 1);
}

void check_encoding(const std::uint8_t* data, std::size_t size)
{
    const Base64 bytes(data, size);
    const std::string text = bytes.encode();
    require(text.size() == (size + 2) / 3 * 4, "encoded length is 4 per started group of 3 bytes");
    require(Base64::decode(text) == bytes, "decoding the encoding gives the bytes back");
    require(Base64::decode(without_padding(text)) == bytes, "padding is optional");
}

void check_decoding(std::string_view text)
{
    std::optional<Base64> decoded;
    try {
        decoded = Base64::decode(text);
    } catch (const JsonReadError&) {
    }
    std::optional<Base64> read;
    try {
        read = vendrel::rpc::read_json<Base64>(boost::json::string(text));
    } catch (const JsonReadError&) {
    }
    require(decoded == read, "the JSON reader and the decoder agree");
    if (!decoded)
        return;
    (void)decoded->debug_text();
    require(without_padding(decoded->encode()) == without_padding(text), "decoded text is canonical");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check_encoding(data, size);
    check_decoding(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
