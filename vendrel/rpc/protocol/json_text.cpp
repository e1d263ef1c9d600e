#include "rpc/protocol/json_text.hpp"

#include "rpc/protocol/json_string_scan.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace vendrel::rpc::protocol {

namespace {

using json::error_code;
using json::string_view;

// What the parser had read last inside the innermost open array or object.
enum class Step { opened, key, value };

struct Container {
    bool is_object = false;
    Step step = Step::opened;
    std::size_t elements = 0;
    std::string current_key;
    std::string label;          // member key or element index in the parent
    std::size_t first_key = 0;  // where this object's keys start among the handler's seen keys
};

// Builds the value like Boost's own parser does, and on the side keeps the parser's position in
// the structure (to word syntax errors) and notes repeated keys near the top.
class TrackingHandler {
    // The value under construction is kept here while it is small; a message rarely outgrows it.
    unsigned char stack_buffer_[2048];

public:
    static constexpr std::size_t max_object_size = json::object::max_size();
    static constexpr std::size_t max_array_size = json::array::max_size();
    static constexpr std::size_t max_key_size = json::string::max_size();
    static constexpr std::size_t max_string_size = json::string::max_size();

    json::value_stack values{json::storage_ptr(), stack_buffer_, sizeof stack_buffer_};
    std::vector<Container> open;
    std::set<std::string> repeated_keys;
    std::map<std::string, std::set<std::string>> repeated_nested_keys;

    TrackingHandler()
    {
        values.reset(document_storage());
        open.reserve(4);
        seen_keys_.reserve(16);
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code&) { return begin(true); }
    bool on_array_begin(error_code&) { return begin(false); }

    bool on_object_end(std::size_t n, error_code&)
    {
        end();
        values.push_object(n);
        return value_done();
    }

    bool on_array_end(std::size_t n, error_code&)
    {
        end();
        values.push_array(n);
        return value_done();
    }

    bool on_key_part(string_view s, std::size_t, error_code&)
    {
        key_part_.append(s.data(), s.size());
        values.push_chars(s);
        return true;
    }

    bool on_key(string_view s, std::size_t, error_code&)
    {
        key_part_.append(s.data(), s.size());
        values.push_key(s);
        Container& top = open.back();
        top.step = Step::key;
        top.current_key = std::move(key_part_);
        key_part_.clear();
        if (open.size() <= 2)
            seen_keys_.push_back(top.current_key);
        return true;
    }

    bool on_string_part(string_view s, std::size_t, error_code&)
    {
        values.push_chars(s);
        return true;
    }

    bool on_string(string_view s, std::size_t, error_code&)
    {
        values.push_string(s);
        return value_done();
    }

    bool on_number_part(string_view s, error_code&)
    {
        number_part_.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t i, string_view, error_code&)
    {
        number_part_.clear();
        values.push_int64(i);
        return value_done();
    }

    bool on_uint64(std::uint64_t u, string_view, error_code&)
    {
        number_part_.clear();
        values.push_uint64(u);
        return value_done();
    }

    // Boost's own conversion may be off by a unit in the last place, so a number written from a
    // double would not always read back as the same double: the text is converted again,
    // correctly rounded. A number beyond the range of double (Boost's infinity) is refused, as
    // peers do; one too small keeps Boost's reading.
    bool on_double(double approximate, string_view s, error_code& ec)
    {
        if (!std::isfinite(approximate)) {
            ec = json::error::exponent_overflow;
            return false;
        }
        number_part_.append(s.data(), s.size());
        double exact = 0;
        const char* last = number_part_.data() + number_part_.size();
        const auto [end, error] = std::from_chars(number_part_.data(), last, exact);
        number_part_.clear();
        values.push_double(error == std::errc{} && end == last ? exact : approximate);
        return value_done();
    }

    bool on_bool(bool b, error_code&)
    {
        values.push_bool(b);
        return value_done();
    }

    bool on_null(error_code&)
    {
        values.push_null();
        return value_done();
    }

    bool on_comment_part(string_view, error_code&) { return true; }
    bool on_comment(string_view, error_code&) { return true; }

    // Whether a number has begun and not yet ended.
    bool reading_number() const { return !number_part_.empty(); }

private:
    bool begin(bool is_object)
    {
        Container container;
        container.is_object = is_object;
        container.first_key = seen_keys_.size();
        if (!open.empty()) {
            const Container& parent = open.back();
            container.label = parent.is_object ? parent.current_key : std::to_string(parent.elements);
        }
        open.push_back(std::move(container));
        return true;
    }

    void end()
    {
        Container& top = open.back();
        if (open.size() <= 2) {
            std::set<std::string> repeated = take_repeated_keys(top.first_key);
            if (open.size() == 1)
                repeated_keys = std::move(repeated);
            else if (!repeated.empty())
                repeated_nested_keys[top.label] = std::move(repeated);
        }
        open.pop_back();
    }

    // The keys that occur more than once among the seen keys from `first` on, which are dropped.
    // Sorting a flat list of keys costs far fewer allocations than a set of every key.
    std::set<std::string> take_repeated_keys(std::size_t first)
    {
        std::set<std::string> repeated;
        const auto begin = seen_keys_.begin() + static_cast<std::ptrdiff_t>(first);
        std::sort(begin, seen_keys_.end());
        for (auto key = begin; key != seen_keys_.end(); ++key) {
            if (key + 1 != seen_keys_.end() && *key == *(key + 1))
                repeated.insert(*key);
        }
        seen_keys_.erase(begin, seen_keys_.end());
        return repeated;
    }

    bool value_done()
    {
        if (!open.empty()) {
            open.back().step = Step::value;
            ++open.back().elements;
        }
        return true;
    }

    std::string key_part_;
    std::string number_part_;
    // Keys of the open objects of the two outermost levels, an object's after its parent's.
    std::vector<std::string> seen_keys_;
};

using Parser = json::basic_parser<TrackingHandler>;

// A small message's values fit in the first block; a larger one takes more from the heap.
class DocumentStorage final : public json::memory_resource {
public:
    DocumentStorage() : bulk_(first_block_, sizeof first_block_) {}

private:
    void* do_allocate(std::size_t size, std::size_t align) override { return bulk_.allocate(size, align); }
    void do_deallocate(void*, std::size_t, std::size_t) override {}
    bool do_is_equal(const json::memory_resource& other) const noexcept override { return this == &other; }

    unsigned char first_block_[1024];
    json::monotonic_resource bulk_;
};

json::parse_options parse_options()
{
    json::parse_options options;
    options.max_depth = max_nesting;
    return options;
}

std::string position_text(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    const std::size_t line = 1 + std::count(text.begin(), text.begin() + offset, '\n');
    const std::size_t line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t column =
        offset - (line_start == std::string_view::npos || line_start >= offset ? 0 : line_start + 1);
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

char previous_significant(std::string_view text, std::size_t offset)
{
    while (offset > 0) {
        const char c = text[--offset];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return c;
    }
    return '\0';
}

bool is_number_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the byte at `offset` comes right after the escape of a leading surrogate (\uD800 to
// \uDBFF), which only the escape of a trailing one may follow.
bool follows_leading_surrogate(std::string_view text, std::size_t offset)
{
    if (offset < 6 || text[offset - 6] != '\\' || text[offset - 5] != 'u')
        return false;
    unsigned unit = 0;
    const char* const last = text.data() + offset;
    const auto [end, error] = std::from_chars(last - 4, last, unit, 16);
    return error == std::errc{} && end == last && unit >= 0xd800 && unit <= 0xdbff;
}

// Whether the byte at `offset` breaks a number: one still open (`1.`, `1e`, `-`), or one that
// ended at a digit right before it and that it would continue (`01`, `1-2`).
bool breaks_number(std::string_view text, std::size_t offset, bool number_open)
{
    if (number_open)
        return true;
    return offset > 0 && text[offset - 1] >= '0' && text[offset - 1] <= '9' && is_number_char(text[offset]);
}

// Words a syntax error at `offset` after what the parser had read.
std::string syntax_reason(std::string_view text, std::size_t offset, const TrackingHandler& read)
{
    const char c = text[offset];
    const char before = previous_significant(text, offset);
    if (static_cast<unsigned char>(c) < 0x20 && c != ' ' && c != '\t' && c != '\n' && c != '\r')
        return "control character (\\u0000-\\u001F) found while parsing a string";
    if (c == '\\' || (offset > 0 && text[offset - 1] == '\\') || follows_leading_surrogate(text, offset))
        return "invalid escape";
    if (breaks_number(text, offset, read.reading_number()))
        return "invalid number";
    const std::vector<Container>& open = read.open;
    if (open.empty())
        return is_number_char(before) ? "invalid number" : "expected value";
    const Container& top = open.back();
    const char close = top.is_object ? '}' : ']';
    if (before == ',' && c == close)
        return "trailing comma";
    if (top.is_object) {
        if (before == ',' || top.step == Step::opened)
            return "key must be a string";
        if (top.step == Step::value)
            return "expected `,` or `}`";
        return before == ':' ? (is_number_char(c) ? "invalid number" : "expected value")
                             : "expected `:`";
    }
    if (top.step == Step::value && before != ',')
        return "expected `,` or `]`";
    return is_number_char(c) ? "invalid number" : "expected value";
}

std::string eof_reason(const std::vector<Container>& open)
{
    if (open.empty())
        return "EOF while parsing a value";
    return open.back().is_object ? "EOF while parsing an object" : "EOF while parsing a list";
}

std::string error_reason(error_code ec, std::string_view text, std::size_t offset, const TrackingHandler& read)
{
    const std::vector<Container>& open = read.open;
    if (ec == json::error::extra_data)
        return "trailing characters";
    if (ec == json::error::too_deep)
        return "recursion limit exceeded";
    if (ec == json::error::incomplete || offset >= text.size())
        return eof_reason(open);
    if (ec == json::error::expected_hex_digit || ec == json::error::expected_utf16_escape ||
        ec == json::error::illegal_leading_surrogate || ec == json::error::illegal_trailing_surrogate)
        return "invalid escape";
    if (ec == json::error::exponent_overflow)
        return "number out of range";
    return syntax_reason(text, offset, read);
}

// Boost's parser does not say where it stopped, so a failed text is read again in growing steps
// to find the byte that fails, and the structure around it.
JsonReadError locate_error(std::string_view text)
{
    constexpr std::size_t step = 4096;
    std::size_t clean = 0;
    {
        Parser probe(parse_options());
        error_code ec;
        while (clean < text.size()) {
            const std::size_t n = std::min(step, text.size() - clean);
            probe.write_some(true, text.data() + clean, n, ec);
            if (ec)
                break;
            clean += n;
        }
    }
    Parser parser(parse_options());
    error_code ec;
    if (clean > 0)
        parser.write_some(true, text.data(), clean, ec);
    std::size_t offset = clean;
    for (; offset < text.size() && !ec; ++offset)
        parser.write_some(true, text.data() + offset, 1, ec);
    if (!ec) {
        // The end of the text completes a number that ends it, which may be out of range.
        parser.write_some(false, nullptr, 0, ec);
        const std::string reason =
            ec == json::error::exponent_overflow ? "number out of range" : eof_reason(parser.handler().open);
        return JsonReadError(reason + position_text(text, text.size()));
    }
    const std::size_t failing = offset - 1;
    // A number is known to be out of range only at the byte after it: the error is its end.
    const bool after_number = ec == json::error::exponent_overflow && !is_number_char(text[failing]);
    return JsonReadError(error_reason(ec, text, failing, parser.handler()) +
                 position_text(text, after_number ? failing : failing + 1));
}

std::size_t end_of_value(std::string_view text)
{
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n' ||
                       text[end - 1] == '\r'))
        --end;
    return end;
}

// The escape sequence of a character that a string literal must escape; its length.
std::size_t escape_sequence(unsigned char c, char (&sequence)[6])
{
    static constexpr char hex[] = "0123456789abcdef";
    sequence[0] = '\\';
    switch (c) {
    case '"': sequence[1] = '"'; return 2;
    case '\\': sequence[1] = '\\'; return 2;
    case '\b': sequence[1] = 'b'; return 2;
    case '\t': sequence[1] = 't'; return 2;
    case '\n': sequence[1] = 'n'; return 2;
    case '\f': sequence[1] = 'f'; return 2;
    case '\r': sequence[1] = 'r'; return 2;
    default: break;
    }
    sequence[1] = 'u';
    sequence[2] = '0';
    sequence[3] = '0';
    sequence[4] = hex[c >> 4];
    sequence[5] = hex[c & 0xf];
    return 6;
}

} // namespace

json::storage_ptr document_storage()
{
    return json::make_shared_resource<DocumentStorage>();
}

JsonDocument parse_json(std::string_view text)
{
    Parser parser(parse_options());
    error_code ec;
    const std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
    if (ec)
        throw locate_error(text);
    if (text.find_first_not_of(" \t\n\r", consumed) != std::string_view::npos)
        throw JsonReadError("trailing characters" +
                     position_text(text, text.find_first_not_of(" \t\n\r", consumed) + 1));
    TrackingHandler& handler = parser.handler();
    return JsonDocument{handler.values.release(), std::move(handler.repeated_keys),
                        std::move(handler.repeated_nested_keys)};
}

std::string end_position(std::string_view text)
{
    return position_text(text, end_of_value(text));
}

void JsonOutput::reserve_for(std::size_t string_size)
{
    // Room for the literal and what usually follows it (the closing of the objects and of the
    // envelope around it), so that a large string is copied once and not again for its last bytes.
    constexpr std::size_t slack = 64;
    out_.reserve(out_.size() + string_size + slack);
}

void JsonOutput::quote()
{
    if (inside_literal_)
        out_ += "\\\"";
    else
        out_ += '"';
}

void JsonOutput::escape(unsigned char c)
{
    char sequence[6];
    const std::size_t length = escape_sequence(c, sequence);
    if (!inside_literal_) {
        out_.append(sequence, length);
        return;
    }
    // A sequence holds backslashes, quotes, letters and digits: the first two are escaped again.
    for (std::size_t i = 0; i < length; ++i) {
        if (sequence[i] == '\\' || sequence[i] == '"')
            out_ += '\\';
        out_ += sequence[i];
    }
}

void JsonOutput::string(std::string_view text)
{
    reserve_for(text.size());
    quote();
    const char* run = text.data();
    const char* const end = run + text.size();
    for (;;) {
        const char* const special = find_byte_to_escape(run, end);
        out_.append(run, special);
        if (special == end)
            break;
        escape(static_cast<unsigned char>(*special));
        run = special + 1;
    }
    quote();
}

void JsonOutput::json_text(std::string_view text)
{
    if (!inside_literal_) {
        out_ += text;
        return;
    }
    // Runs between the characters to escape are appended whole; each such character starts the
    // next run, after its backslash.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\\')
            continue;
        out_.append(text.data() + run, i - run);
        out_ += '\\';
        run = i;
    }
    out_.append(text.data() + run, text.size() - run);
}

void write_json_string(std::string& out, std::string_view text)
{
    JsonOutput(out).string(text);
}

std::string format_double(double value)
{
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    const std::size_t exponent = text.find('e');
    if (exponent == std::string::npos) {
        if (text.find('.') == std::string::npos)
            text += ".0";
        return text;
    }
    if (text.compare(exponent + 1, 1, "+") == 0)
        text.erase(exponent + 1, 1);
    return text;
}

void write_json(JsonOutput& out, const json::value& value)
{
    switch (value.kind()) {
    case json::kind::null: out.plain("null"); return;
    case json::kind::bool_: out.plain(value.get_bool() ? "true" : "false"); return;
    case json::kind::int64: out.plain(std::to_string(value.get_int64())); return;
    case json::kind::uint64: out.plain(std::to_string(value.get_uint64())); return;
    case json::kind::double_:
        out.plain(std::isfinite(value.get_double()) ? format_double(value.get_double()) : "null");
        return;
    case json::kind::string: out.string(value.get_string()); return;
    case json::kind::array: {
        out.plain('[');
        bool first = true;
        for (const json::value& element : value.get_array()) {
            if (!first)
                out.plain(',');
            first = false;
            write_json(out, element);
        }
        out.plain(']');
        return;
    }
    case json::kind::object: {
        std::vector<const json::key_value_pair*> members;
        members.reserve(value.get_object().size());
        for (const json::key_value_pair& member : value.get_object())
            members.push_back(&member);
        std::sort(members.begin(), members.end(),
                  [](auto* a, auto* b) { return a->key() < b->key(); });
        out.plain('{');
        bool first = true;
        for (const json::key_value_pair* member : members) {
            if (!first)
                out.plain(',');
            first = false;
            out.string(member->key());
            out.plain(':');
            write_json(out, member->value());
        }
        out.plain('}');
        return;
    }
    }
}

void write_json(std::string& out, const json::value& value)
{
    JsonOutput output(out);
    write_json(output, value);
}

std::string to_json_text(const json::value& value)
{
    std::string out;
    write_json(out, value);
    return out;
}

} // namespace vendrel::rpc::protocol
