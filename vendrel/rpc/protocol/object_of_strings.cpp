#include "rpc/protocol/object_of_strings.hpp"

#include "rpc/protocol/json_string_scan.hpp"

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <cstring>
#include <optional>

namespace vendrel::rpc::protocol {

namespace {

// Reads the objects it takes; says nothing for anything else, which parse_json reads.
class ObjectOfStringsReader {
public:
    explicit ObjectOfStringsReader(std::string_view text) : next_(text.data()), end_(text.data() + text.size()) {}

    std::optional<json::object> read()
    {
        if (!consume('{'))
            return std::nullopt;
        json::object object(document_storage());
        if (consume('}'))
            return at_end() ? std::optional(std::move(object)) : std::nullopt;
        do {
            json::string key;
            json::string value(object.storage());
            if (!consume('"') || !read_string(key) || !consume(':') || !consume('"') || !read_string(value))
                return std::nullopt;
            // The full parser notes repeated keys for the message reader.
            if (object.contains(key))
                return std::nullopt;
            object.emplace(key, std::move(value));
        } while (consume(','));
        if (!consume('}') || !at_end())
            return std::nullopt;
        return object;
    }

private:
    void skip_space()
    {
        while (next_ != end_ && (*next_ == ' ' || *next_ == '\t' || *next_ == '\n' || *next_ == '\r'))
            ++next_;
    }

    bool consume(char c)
    {
        skip_space();
        if (next_ == end_ || *next_ != c)
            return false;
        ++next_;
        return true;
    }

    bool at_end()
    {
        skip_space();
        return next_ == end_;
    }

    // Reads the rest of a string literal whose opening quote has been consumed.
    bool read_string(json::string& out)
    {
        for (;;) {
            const char* const stop = find_end_of_plain_ascii(next_, end_);
            append(out, next_, static_cast<std::size_t>(stop - next_));
            next_ = stop;
            if (next_ == end_ || (*next_ != '"' && *next_ != '\\'))
                return false;
            if (*next_++ == '"')
                return true;
            if (next_ == end_)
                return false;
            const char unescaped = simple_escape(*next_++);
            if (unescaped == '\0')
                return false;
            append(out, &unescaped, 1);
        }
    }

    // Appends bytes in place, making room with some to spare for the escapes and runs that
    // usually follow: an escaped message's runs are then copied once, each without a call into
    // the string's own appending.
    static void append(json::string& out, const char* bytes, std::size_t size)
    {
        constexpr std::size_t slack = 64;
        if (out.capacity() - out.size() < size)
            out.reserve(out.size() + size + slack);
        std::memcpy(out.data() + out.size(), bytes, size);
        out.grow(size);
    }

    // The character a two-character escape stands for; '\0' for \u and anything invalid.
    static char simple_escape(char c)
    {
        switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return '\0';
        }
    }

    const char* next_;
    const char* const end_;
};

} // namespace

JsonDocument parse_object_of_strings(std::string_view text)
{
    if (std::optional<json::object> object = ObjectOfStringsReader(text).read())
        return JsonDocument{std::move(*object), {}, {}};
    return parse_json(text);
}

} // namespace vendrel::rpc::protocol
