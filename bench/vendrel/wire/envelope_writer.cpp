/*
 * Builds one envelope frame in a single string: the constructor writes everything up to the
 * opening quotation mark of "payload", json, string and base64 append escaped pieces inside that
 * string, and finish closes it and moves the frame out, so finish must come last.
 */
#include "vendrel/wire/envelope_writer.hpp"

#include "common/base64.hpp"
#include "vendrel/wire/json_text.hpp"

namespace bench::vendrel::wire {

EnvelopeWriter::EnvelopeWriter(std::string_view destination, std::string_view origin, std::size_t payload_size)
{
    // The extra eighth of the payload leaves room for escapes, and the 64 covers the fixed keys
    // and quotation marks.
    frame_.reserve(payload_size + payload_size / 8 + destination.size() + origin.size() + 64);
    frame_ += R"({"type":"envelope","destination":)";
    append_string(frame_, destination);
    frame_ += R"(,"origin":)";
    append_string(frame_, origin);
    frame_ += R"(,"payload":")";
}

EnvelopeWriter& EnvelopeWriter::json(std::string_view text)
{
    append_escaped(frame_, text);
    return *this;
}

EnvelopeWriter& EnvelopeWriter::string(std::string_view text)
{
    std::string token;
    append_string(token, text);
    return json(token);
}

EnvelopeWriter& EnvelopeWriter::base64(std::span<const unsigned char> bytes)
{
    base64_encode_append(frame_, bytes);
    return *this;
}

std::string EnvelopeWriter::finish()
{
    frame_ += "\"}";
    return std::move(frame_);
}

std::string envelope(std::string_view destination, std::string_view origin, std::string_view payload)
{
    return EnvelopeWriter(destination, origin, payload.size()).json(payload).finish();
}

} // namespace bench::vendrel::wire
