#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace bench::vendrel::wire {

// A transport envelope being written. The payload (an RPC message's JSON text, carried inside a
// JSON string) is appended in pieces that are escaped on the way in, so that JSON inside JSON is
// written in one pass; base64 pieces need no escaping at either level and are encoded in place.
class EnvelopeWriter {
public:
    // `payload_size` is a hint for the buffer: roughly the length of the payload to come.
    EnvelopeWriter(std::string_view destination, std::string_view origin, std::size_t payload_size = 0);

    // Appends JSON text to the payload.
    EnvelopeWriter& json(std::string_view text);
    // Appends a JSON string holding `text` to the payload.
    EnvelopeWriter& string(std::string_view text);
    // Appends the base64 text of `bytes` to the payload (without quotation marks).
    EnvelopeWriter& base64(std::span<const unsigned char> bytes);
    // The whole frame; the writer is used up.
    std::string finish();

private:
    std::string frame_;
};

// The frame of one envelope carrying `payload`.
std::string envelope(std::string_view destination, std::string_view origin, std::string_view payload);

} // namespace bench::vendrel::wire
