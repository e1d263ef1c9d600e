/*
 * Works out whether content is binary or which character set it is in, taking the bytes in pieces.
 * `feed` gathers bytes in `pending_` until four are there, checks them for a byte-order mark, and
 * then scans for UTF-8 sequences, keeping only a sequence split at the end of a piece. `finish`
 * runs the mark check and the scan on whatever is left and falls back to a name when nothing
 * decided earlier. `detect_charset` feeds one buffer; `detect_file_charset` reads a file
 * descriptor piece by piece, taking a processor turn before each read.
 */
#include "util/charset.hpp"

#include "util/processor_share.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace vendrel::util {

namespace {

// Each read asks for at most 64 KiB, into one buffer reused for every read.
constexpr std::size_t read_piece_size = 64 * 1024;

struct ByteOrderMark {
    std::string_view bytes;
    const char* charset;
};

// Longest first, so that UTF-32LE's mark is not taken for UTF-16LE's.
constexpr std::array<ByteOrderMark, 5> byte_order_marks{{
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
    {std::string_view("\xEF\xBB\xBF", 3), "UTF-8"},
    {std::string_view("\xFF\xFE", 2), "UTF-16LE"},
    {std::string_view("\xFE\xFF", 2), "UTF-16BE"},
}};

bool is_continuation(unsigned char byte)
{
    // Continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 gives 0x80.
    return (byte & 0xC0) == 0x80;
}

// Bytes in the sequence that `lead` starts, or 0 when it cannot start one.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // For example, lead 0xC3 gives 0xC3 & 0xE0 = 0xC0, so its sequence is 2 bytes long.
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    // Continuation bytes (0x80–0xBF) and 0xF8–0xFF end up here.
    return 0;
}

} // namespace

std::string default_charset()
{
    return "UTF-8";
}

void CharsetDetector::feed(std::string_view bytes)
{
    // Once a result exists, further bytes are ignored.
    if (result_)
        return;
    pending_.append(bytes);
    // Scanning starts only once the mark check has run, so mark bytes are never judged as text.
    if (!mark_checked_)
        check_byte_order_mark(false);
    if (mark_checked_ && !result_)
        scan(false);
}

DetectedCharset CharsetDetector::finish()
{
    if (!result_ && !mark_checked_)
        check_byte_order_mark(true);
    if (!result_)
        scan(true);
    if (!result_)
        result_ = Charset{multi_byte_seen_ ? std::string("UTF-8") : default_name_};
    return *result_;
}

void CharsetDetector::check_byte_order_mark(bool at_end)
{
    // Fewer than four bytes could still be the start of a four-byte mark, unless no more will
    // come.
    if (pending_.size() < 4 && !at_end)
        return;
    mark_checked_ = true;
    if (pending_.empty()) {
        result_ = Charset{default_name_};
        return;
    }
    // When no mark matches, the bytes stay pending and the scan judges them from the first byte.
    for (const auto& mark : byte_order_marks)
        if (std::string_view(pending_).starts_with(mark.bytes)) {
            result_ = Charset{mark.charset};
            return;
        }
}

// Judges the pending bytes; a sequence split by the end of a piece waits for the next one,
// while at the end of the content its missing bytes count as zero (not continuation bytes).
void CharsetDetector::scan(bool at_end)
{
    const auto byte_at = [this](std::size_t i) {
        return i < pending_.size() ? static_cast<unsigned char>(pending_[i]) : 0;
    };
    std::size_t i = 0;
    while (i < pending_.size()) {
        const auto lead = byte_at(i);
        const auto length = sequence_length(lead);
        if (length == 1) {
            // Bytes 0x00–0x08 mean binary; tab, newline and other bytes from 0x09 up pass as text.
            if (lead < 0x09) {
                result_ = Binary{};
                return;
            }
            ++i;
            continue;
        }
        if (length == 0) {
            result_ = Charset{default_name_};
            return;
        }
        // With more to come, a split sequence waits: a piece ending in 0xE2 0x82 gives length 3
        // past the end, and both bytes are kept by the erase below.
        if (i + length > pending_.size() && !at_end)
            break;
        multi_byte_seen_ = true;
        for (std::size_t k = 1; k < length; ++k)
            if (!is_continuation(byte_at(i + k))) {
                result_ = Charset{default_name_};
                return;
            }
        i += length;
    }
    // Only the unfinished tail remains pending, so `pending_` stays at most three bytes after the
    // mark check.
    pending_.erase(0, i);
}

DetectedCharset detect_charset(std::string_view bytes, std::string_view default_name)
{
    CharsetDetector detector{std::string(default_name)};
    detector.feed(bytes);
    return detector.finish();
}

boost::system::result<DetectedCharset, std::error_code> detect_file_charset(int fd, std::string_view default_name,
                                                                           const std::stop_token& stop)
{
    CharsetDetector detector{std::string(default_name)};
    std::string piece(read_piece_size, '\0');
    ProcessorTurns turns(stop);
    // Reading stops as soon as a result is certain; `finish` then returns it unchanged.
    while (!detector.is_decided()) {
        if (!turns.next())
            return std::make_error_code(std::errc::operation_canceled);
        const ssize_t got = ::read(fd, piece.data(), piece.size());
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::error_code(errno, std::system_category());
        // At end of file `finish` judges the remaining bytes as complete content.
        if (got == 0)
            break;
        detector.feed(std::string_view(piece.data(), static_cast<std::size_t>(got)));
    }
    return detector.finish();
}

} // namespace vendrel::util
