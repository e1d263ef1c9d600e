/*
 * Reads and writes JSON text by scanning rather than building a tree. Writing copies the stretches
 * that need no escape in whole runs. Reading finds where each value ends: strings are passed by
 * jumping from one quotation mark or reverse solidus to the next, found 32 bytes at a time with
 * AVX2, byte by byte, or through a SpecialIndex filled while an outer string was unescaped;
 * objects and arrays are passed by counting brackets. ObjectReader walks members key by key, and
 * its string() unescapes a value and fills such an index in the same pass. Every malformed input
 * throws std::runtime_error.
 */
#include "vendrel/wire/json_text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <immintrin.h>

namespace bench::vendrel::wire {

namespace {

// Control characters below 0x20, the quotation mark and the reverse solidus must be escaped; bytes
// 0x80 and above pass through, so UTF-8 is copied as it is.
constexpr std::array<bool, 256> escape_table()
{
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}

constexpr auto needs_escape = escape_table();

[[noreturn]] void malformed(const char* what)
{
    throw std::runtime_error(std::string("malformed JSON: ") + what);
}

// Only the four JSON whitespace characters count as blanks.
std::size_t skip_blanks(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    return pos;
}

// Checked once during static initialisation, so the AVX2 path is taken only on a CPU that supports
// it.
const bool has_avx2 = __builtin_cpu_supports("avx2");

__attribute__((target("avx2"))) const char* find_special_avx2(const char* p, const char* end)
{
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    // Only whole 32-byte blocks are loaded, so no read goes past end; a tail of fewer than 32
    // bytes falls to the byte loop below.
    for (; p + 32 <= end; p += 32) {
        const __m256i chunk = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        // Bit i of the mask is set when byte i is a quotation mark or reverse solidus, so the
        // trailing zero count locates the first one: a mask of 0b1000 gives p + 3.
        const auto found = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(chunk, quote), _mm256_cmpeq_epi8(chunk, backslash))));
        if (found != 0)
            return p + __builtin_ctz(found);
    }
    for (; p < end && *p != '"' && *p != '\\'; ++p) {
    }
    return p;
}

// The first quotation mark or reverse solidus in [p, end), or end: the only characters that end a
// run of a string's contents.
const char* find_special(const char* p, const char* end)
{
    if (has_avx2)
        return find_special_avx2(p, end);
    for (; p < end && *p != '"' && *p != '\\'; ++p) {
    }
    return p;
}

// The first special character in [p, end): looked up in the text's index when it has one.
const char* next_special(const SpecialIndex* index, const char* p, const char* end)
{
    // Without an index every byte is read; with one the lookup is a binary search over the noted
    // offsets.
    return index ? index->find(p, end) : find_special(p, end);
}

struct StringEnd {
    // The caller resumes scanning from here, so it is one past the quotation mark rather than at
    // it.
    std::size_t end; // one past the closing quotation mark
    // Whether a reverse solidus was met, i.e. whether the contents differ from the raw text.
    bool escaped;
};

// The end of the string that opens at `pos`, found in one pass or through the text's index.
StringEnd scan_string(std::string_view text, std::size_t pos, const SpecialIndex* index)
{
    const char* const end = text.data() + text.size();
    bool escaped = false;
    // Starts just after the opening quotation mark at pos.
    for (const char* p = text.data() + pos + 1;;) {
        p = next_special(index, p, end);
        if (p == end)
            malformed("unterminated string");
        if (*p == '"')
            return {static_cast<std::size_t>(p - text.data()) + 1, escaped};
        escaped = true;
        p += 2;
        if (p > end)
            malformed("unterminated string");
    }
}

// Counts open brackets from the one at pos; strings are passed whole so brackets inside them don't
// count, and the closing bracket that brings the depth back to zero ends the value.
std::size_t nested_end(std::string_view text, std::size_t pos, const SpecialIndex* index)
{
    int depth = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == '"') {
            pos = scan_string(text, pos, index).end;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return pos + 1;
        }
        ++pos;
    }
    malformed("unterminated object or array");
}

unsigned hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    malformed("bad \\u escape");
}

// Reads exactly four hex digits: "00e9" gives 0xe9.
unsigned hex4(std::string_view text, std::size_t pos)
{
    if (pos + 4 > text.size())
        malformed("short \\u escape");
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 4 | hex_digit(text[pos + i]);
    return value;
}

void append_utf8(std::string& out, std::uint32_t code)
{
    // UTF-8 by range of the code point: 0xe9 is below 0x800, so it becomes 0xc3 then 0xa9.
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xc0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
}

// Decodes the escape that starts at inner[pos] (a reverse solidus) onto `out`; returns the position after it.
std::size_t unescape_one(std::string_view inner, std::size_t pos, std::string& out)
{
    if (pos + 1 >= inner.size())
        malformed("escape at the end of a string");
    const char kind = inner[pos + 1];
    // An escape letter maps to the character at the same index in the second table: 'n', at index
    // 5, gives a newline.
    static constexpr std::string_view plain = "\"\\/bfnrt";
    static constexpr std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const auto found = plain.find(kind); found != std::string_view::npos) {
        out.push_back(meant[found]);
        return pos + 2;
    }
    if (kind != 'u')
        malformed("unknown escape");
    std::uint32_t code = hex4(inner, pos + 2);
    pos += 6;
    const bool high_surrogate = code >= 0xd800 && code < 0xdc00;
    if (high_surrogate && inner.substr(pos, 2) == "\\u") {
        const unsigned low = hex4(inner, pos + 2);
        if (low >= 0xdc00 && low < 0xe000) {
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            pos += 6;
        }
    }
    append_utf8(out, code);
    return pos;
}

} // namespace

const char* SpecialIndex::find(const char* p, const char* end) const
{
    // Offsets are relative to text_ and increasing, so lower_bound gives the first special
    // character at or after p; one at or past end is reported as end.
    const auto next = std::lower_bound(offsets_.begin(), offsets_.end(), static_cast<std::size_t>(p - text_));
    return next == offsets_.end() || text_ + *next >= end ? end : text_ + *next;
}

void append_escaped(std::string& out, std::string_view text)
{
    // run marks the start of the stretch not yet copied; each byte that needs escaping flushes
    // that stretch and then writes its escape.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needs_escape[c])
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static constexpr char hex[] = "0123456789abcdef";
            const char code[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(code, sizeof code);
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
}

void append_string(std::string& out, std::string_view text)
{
    out.push_back('"');
    append_escaped(out, text);
    out.push_back('"');
}

// Numbers, true, false and null run to the next comma, closing bracket or blank; their characters
// are not checked.
std::size_t value_end(std::string_view text, std::size_t pos, const SpecialIndex* index)
{
    pos = skip_blanks(text, pos);
    if (pos >= text.size())
        malformed("value expected");
    const char c = text[pos];
    if (c == '"')
        return scan_string(text, pos, index).end;
    if (c == '{' || c == '[')
        return nested_end(text, pos, index);
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && text[pos] != ' ' &&
           text[pos] != '\t' && text[pos] != '\n' && text[pos] != '\r')
        ++pos;
    if (pos == start)
        malformed("value expected");
    return pos;
}

std::string_view string_contents(std::string_view token, std::string& scratch)
{
    // A lone quotation mark is rejected by the size test even though it starts and ends with one.
    if (token.size() < 2 || token.front() != '"' || token.back() != '"')
        malformed("string expected");
    const std::string_view inner = token.substr(1, token.size() - 2);
    std::size_t escape = inner.find('\\');
    // Without an escape the result is a view into the token and scratch is left untouched.
    if (escape == std::string_view::npos)
        return inner;
    // Copies the text before the first escape, then alternates decoding an escape with copying the
    // run up to the next one.
    scratch.assign(inner.data(), escape);
    while (escape != std::string_view::npos) {
        const std::size_t next = unescape_one(inner, escape, scratch);
        escape = inner.find('\\', next);
        scratch.append(inner.data() + next, (escape == std::string_view::npos ? inner.size() : escape) - next);
    }
    return scratch;
}

std::string_view member_string(const Member& member, std::string& scratch)
{
    // A plain string needs no unescaping, so stripping its quotation marks gives the contents.
    return member.plain_string ? member.value.substr(1, member.value.size() - 2) : string_contents(member.value, scratch);
}

ObjectReader::ObjectReader(std::string_view object, const SpecialIndex* index)
    : text_(object), index_(index), pos_(skip_blanks(object, 0))
{
    if (pos_ >= text_.size() || text_[pos_] != '{')
        malformed("object expected");
    ++pos_;
}

bool ObjectReader::next(std::string_view& key)
{
    pos_ = skip_blanks(text_, pos_);
    if (pos_ < text_.size() && text_[pos_] == '}')
        return false;
    // After the first member a comma must precede each key.
    if (!first_) {
        if (pos_ >= text_.size() || text_[pos_] != ',')
            malformed("comma or end of object expected");
        pos_ = skip_blanks(text_, pos_ + 1);
    }
    first_ = false;
    if (pos_ >= text_.size() || text_[pos_] != '"')
        malformed("key expected");
    const auto [key_end, escaped] = scan_string(text_, pos_, index_);
    // The key stays as written between its quotation marks; escapes in it are not decoded.
    key = text_.substr(pos_ + 1, key_end - pos_ - 2);
    pos_ = skip_blanks(text_, key_end);
    if (pos_ >= text_.size() || text_[pos_] != ':')
        malformed("colon expected");
    pos_ = skip_blanks(text_, pos_ + 1);
    return true;
}

Member ObjectReader::value(std::string_view key)
{
    const std::size_t start = pos_;
    // Strings are passed here rather than by value_end so that plain_string can come from the
    // scan's escaped flag.
    if (start < text_.size() && text_[start] == '"') {
        const auto [end, escaped] = scan_string(text_, start, index_);
        pos_ = end;
        return {key, text_.substr(start, end - start), !escaped};
    }
    pos_ = value_end(text_, start, index_);
    return {key, text_.substr(start, pos_ - start), false};
}

std::string_view ObjectReader::string(std::string& scratch, SpecialIndex* found)
{
    if (pos_ >= text_.size() || text_[pos_] != '"')
        malformed("string expected");
    // Until the first escape nothing is copied; a string without escapes is returned as a view
    // into text_.
    const std::size_t begin = pos_ + 1;
    const char* const end = text_.data() + text_.size();
    std::size_t run = begin;
    bool escaped = false;
    // Cleared first because the offsets refer to this string's unescaped text only.
    if (found)
        found->clear();
    for (;;) {
        const char* special = next_special(index_, text_.data() + run, end);
        if (special == end)
            malformed("unterminated string");
        const auto at = static_cast<std::size_t>(special - text_.data());
        // Once unescaping has begun, each run between special characters is appended to scratch.
        if (escaped)
            scratch.append(text_.data() + run, at - run);
        if (*special == '"') {
            pos_ = at + 1;
            const std::string_view contents = escaped ? std::string_view(scratch) : text_.substr(begin, at - begin);
            // Attached only now, since scratch may reallocate while it grows; contents.data() is
            // where the text finally lies.
            if (found)
                found->attach(contents.data());
            return contents;
        }
        if (!escaped) {
            // The first escape moves everything before it into scratch and switches to building
            // the result there.
            scratch.assign(text_.data() + begin, at - begin);
            escaped = true;
        }
        run = unescape_one(text_, at, scratch);
        // The runs between escapes hold no special character: only an escape can have written one.
        if (found && (scratch.back() == '"' || scratch.back() == '\\'))
            found->add(scratch.size() - 1);
    }
}

void object_members(std::string_view object, std::vector<Member>& members, const SpecialIndex* index)
{
    // The members are views into object's text and stay valid only as long as it does.
    members.clear();
    ObjectReader reader(object, index);
    for (std::string_view key; reader.next(key);)
        members.push_back(reader.value(key));
}

const Member* find_member(const std::vector<Member>& members, std::string_view key)
{
    // A linear search; with duplicate keys the first one wins.
    for (const auto& member : members)
        if (member.key == key)
            return &member;
    return nullptr;
}

} // namespace bench::vendrel::wire
