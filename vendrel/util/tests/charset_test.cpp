/*
 * Checks the charset guess for byte strings fed whole, for the same strings fed in pieces of one
 * to three bytes, and for a file read through a descriptor, and checks that the file read can be
 * cancelled. Each case pairs input bytes with the verdict expected for them: a named charset, the
 * fallback, or Binary.
 */
#include "util/charset.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vendrel::util {
namespace {

using namespace std::string_literals;

struct CharsetCase {
    std::string bytes;
    DetectedCharset expected;
};

// The fallback given to every detector here; the cases expect it for empty input and for every
// input that earns no other verdict.
const DetectedCharset fallback = Charset{"windows-1252"};

std::vector<CharsetCase> cases()
{
    return {
        {"", fallback},
        {"\xFF\xFE\x00\x00\x41"s, Charset{"UTF-32LE"}},
        {"\x00\x00\xFE\xFF"s, Charset{"UTF-32BE"}},
        {"\xFF\xFE\x41\x00"s, Charset{"UTF-16LE"}},
        {"\xFF\xFE\x00"s, Charset{"UTF-16LE"}},
        {"\xFE\xFF\x00\x41"s, Charset{"UTF-16BE"}},
        {"\xEF\xBB\xBF", Charset{"UTF-8"}},
        {"plain ascii text\twith\r\nbreaks", fallback},
        {"caf\xC3\xA9", Charset{"UTF-8"}},
        {"text\x00more"s, Binary{}},
        {"\x08", Binary{}},
        {"\x80", fallback},
        {"ab\xF8", fallback},
        {"emoji \xF0\x9F\x98\x80", Charset{"UTF-8"}},
        {"cut \xF0\x9F\x98", fallback},
        {"cut \xC3", fallback},
        {"\xE2\x82\xAC then \x00"s, Binary{}},
        {"\xC3\xA9 then bad \xC3 x", fallback},
    };
}

TEST(DetectCharset, WholeContent)
{
    for (const auto& c : cases())
        EXPECT_EQ(detect_charset(c.bytes, "windows-1252"), c.expected) << testing::PrintToString(c.bytes);
}

TEST(DetectCharset, PiecewiseFeedingGivesTheSameAnswers)
{
    for (const auto& c : cases())
        for (std::size_t piece = 1; piece <= 3; ++piece) {
            CharsetDetector detector("windows-1252");
            for (std::size_t i = 0; i < c.bytes.size(); i += piece)
                detector.feed(std::string_view(c.bytes).substr(i, piece));
            EXPECT_EQ(detector.finish(), c.expected) << testing::PrintToString(c.bytes) << " piece " << piece;
        }
}

TEST(DetectCharset, FileLargerThanOnePiece)
{
    // The process id keeps concurrent test runs from writing the same file.
    const auto path = std::filesystem::temp_directory_path() / ("vendrel-charset-" + std::to_string(::getpid()));
    {
        std::ofstream out(path, std::ios::binary);
        // A two-byte sequence straddles the 64 KiB boundary between reads.
        out << std::string(64 * 1024 - 1, 'a') << "\xC3\xA9" << std::string(1000, 'b');
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // default_charset() is passed rather than the literal fallback, and the sequence split across
    // the read boundary must still give UTF-8.
    EXPECT_EQ(detect_file_charset(fd, default_charset()).value(), DetectedCharset(Charset{"UTF-8"}));
    ::close(fd);
    std::filesystem::remove(path);
}

TEST(DetectCharset, StopsWhenAskedTo)
{
    std::stop_source stop;
    stop.request_stop();
    // Reading /dev/zero never reaches end of file, so the call can only return through the stop
    // requested before it starts.
    const int fd = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(detect_file_charset(fd, default_charset(), stop.get_token()).error(),
              std::make_error_code(std::errc::operation_canceled));
    ::close(fd);
}

} // namespace
} // namespace vendrel::util
