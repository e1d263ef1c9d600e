/*
 * Validates and renders byte strings as UTF-8. One scanner measures each well-formed sequence, and
 * validation, lossy conversion and literal-style quoting all walk the input with it, falling back
 * one byte at a time where it finds none. Lists, maps and optionals are built from the quoting.
 */
#include "exec/debug_text.hpp"

#include <fmt/format.h>

namespace vendrel::exec {
namespace {

// Length of the valid UTF-8 sequence starting at `pos`, or 0 when the bytes
// there do not form one (overlong forms, surrogates and values past U+10FFFF
// included).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char min_second = 0x80;
    unsigned char max_second = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The narrowed second-byte ranges reject overlong forms after E0 and surrogates after ED;
        // ED A0 80 fails because A0 exceeds 9F.
        if (lead == 0xE0) min_second = 0xA0;
        if (lead == 0xED) max_second = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 needs a second byte of at least 90 to rule out overlong forms, and F4 at most 8F to
        // stay at or below U+10FFFF; F5 and above reach the else branch.
        if (lead == 0xF0) min_second = 0x90;
        if (lead == 0xF4) max_second = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid instead of being read past the
    // end.
    if (pos + length > bytes.size()) return 0;
    if (byte(pos + 1) < min_second || byte(pos + 1) > max_second) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    }
    return length;
}

void append_escaped(std::string& out, char c)
{
    switch (c) {
    case '\0':
        out += "\\0";
        return;
    case '\t':
        out += "\\t";
        return;
    case '\r':
        out += "\\r";
        return;
    case '\n':
        out += "\\n";
        return;
    case '"':
        out += "\\\"";
        return;
    case '\\':
        out += "\\\\";
        return;
    default:
        break;
    }
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", code);
        return;
    }
    out += c;
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, pos);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = utf8_sequence_length(bytes, pos);
        // Each rejected byte gets its own replacement, so a truncated tail E2 82 yields two U+FFFD
        // characters.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++pos;
            continue;
        }
        out.append(bytes.substr(pos, length));
        pos += length;
    }
    return out;
}

std::string debug_quote(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8_sequence_length(text, pos);
        if (length == 0) {
            // An invalid byte shows as a two-digit lowercase hex escape such as \xff, while valid
            // multi-byte sequences are copied unescaped.
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
            ++pos;
        } else if (length == 1) {
            append_escaped(out, text[pos]);
            ++pos;
        } else {
            out.append(text.substr(pos, length));
            pos += length;
        }
    }
    out += '"';
    return out;
}

std::string debug_list(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quote(items[i]);
    }
    out += ']';
    return out;
}

std::string debug_map(const std::map<std::string, std::string>& entries)
{
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : entries) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(name) + ": " + debug_quote(value);
    }
    out += '}';
    return out;
}

std::string debug_optional(const std::optional<std::string>& value)
{
    return value ? "Some(" + debug_quote(*value) + ")" : "None";
}

} // namespace vendrel::exec
