/*
 * UTF-8 checking and lossy conversion, both built on one decoder that measures a single sequence
 * at a given offset. It refuses a sequence whose lead byte is a bare continuation or above F7, one
 * cut off by the end of the input, and one with a bad continuation byte. It also refuses overlong
 * forms, surrogates and code points past U+10FFFF.
 */
#include "apis/utf8.hpp"

#include <cstdint>

namespace vendrel::apis {
namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when invalid.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos)
{
    // The cast to unsigned keeps lead bytes from 0x80 upward from turning negative where `char` is
    // signed.
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    std::uint8_t lead = byte(pos);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t code = 0;
    // The lead byte's top bits give the length; a continuation byte (10xxxxxx) or a byte from F8
    // up falls through to the final branch and is invalid.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, min = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, min = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, min = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is invalid.
    if (pos + length > bytes.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(pos + i) & 0x3F);
    }
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // `min` catches overlong forms: C0 80 decodes to 0, which is below 0x80, so it is refused.
    return (code < min || code > 0x10FFFF || surrogate) ? 0 : length;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t length = utf8_sequence_length(bytes, pos);
        if (length == 0) {
            // These three bytes encode U+FFFD. Only one byte is skipped, so a cut-off E2 82 at the
            // end gives two replacements: one for E2, then one for the stray 82.
            text += "\xEF\xBF\xBD";
            ++pos;
            continue;
        }
        text.append(bytes.substr(pos, length));
        pos += length;
    }
    return text;
}

} // namespace vendrel::apis
