#pragma once

#include <boost/system/result.hpp>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vendrel::util {

struct Binary {
    friend bool operator==(const Binary&, const Binary&) = default;
};
struct Charset {
    std::string name;
    friend bool operator==(const Charset&, const Charset&) = default;
};
using DetectedCharset = std::variant<Binary, Charset>;

// "UTF-8", the name given to text without other evidence.
std::string default_charset();

// Guesses the character set of content from its byte-order mark, else from a scan of its bytes:
// a byte below 0x09 outside a multi-byte sequence means binary, a malformed sequence the default
// name, well-formed multi-byte sequences "UTF-8". Fed piece by piece, it needs memory for one
// piece only and stops looking as soon as the answer is certain.
class CharsetDetector {
public:
    explicit CharsetDetector(std::string default_name) : default_name_(std::move(default_name)) {}

    void feed(std::string_view bytes);
    bool is_decided() const { return result_.has_value(); }
    DetectedCharset finish();

private:
    void check_byte_order_mark(bool at_end);
    void scan(bool at_end);

    std::string default_name_;
    std::string pending_; // bytes not yet judged: the start before the mark check, or a split sequence
    bool mark_checked_ = false;
    bool multi_byte_seen_ = false;
    std::optional<DetectedCharset> result_;
};

DetectedCharset detect_charset(std::string_view bytes, std::string_view default_name);

// Reads the open file from its position in bounded pieces, each on a turn of the processors
// (processor_share.hpp), stopping once the answer is certain, or with operation_canceled once
// `stop` is requested.
boost::system::result<DetectedCharset, std::error_code> detect_file_charset(int fd, std::string_view default_name,
                                                                           const std::stop_token& stop = {});

} // namespace vendrel::util
