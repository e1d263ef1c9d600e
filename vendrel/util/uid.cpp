/*
 * Builds UIDs from kernel randomness or from checked text, and formats parse refusals. Each thread
 * keeps its own ThreadRandom, so generate takes no lock. Parse checks the bytes before the length
 * and copies the text into the UID's fixed buffer.
 */
#include "util/uid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vendrel::util {

namespace {

constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz234567";

// Random 64-bit values from the kernel's cryptographic generator, fetched in batches per thread.
class ThreadRandom {
public:
    std::uint64_t next()
    {
        // used_ starts at the batch size, so the first call fills the batch before reading from
        // it.
        if (used_ == batch_.size())
            refill();
        return batch_[used_++];
    }

private:
    void refill()
    {
        auto* bytes = reinterpret_cast<char*>(batch_.data());
        std::size_t filled = 0;
        // getrandom may return fewer bytes than asked for; the loop continues from where the last
        // call stopped.
        while (filled < sizeof batch_) {
            const ssize_t got = getrandom(bytes + filled, sizeof batch_ - filled, 0);
            // An interrupted call is retried; any other failure throws, leaving the batch
            // unfilled.
            if (got < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "getrandom");
            filled += got > 0 ? static_cast<std::size_t>(got) : 0;
        }
        used_ = 0;
    }

    std::array<std::uint64_t, 32> batch_{};
    std::size_t used_ = batch_.size();
};

} // namespace

std::string UidParseError::display() const
{
    return "Invalid UID format \"" + input + "\": " + msg;
}

UID UID::generate()
{
    thread_local ThreadRandom random;
    UID uid;
    for (std::size_t i = 0; i < generated_length; ++i) {
        std::uint64_t value = random.next();
        while (value & (std::uint64_t{1} << 58))
            value = random.next();
        // The top five bits give 0..31, one index per letter of the alphabet; for example bits
        // 11010 (26) select '2'.
        uid.bytes_[i] = alphabet[value >> 59];
    }
    uid.length_ = generated_length;
    return uid;
}

std::variant<UID, UidParseError> UID::parse(std::string_view text)
{
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return UidParseError{"UID should be ASCII string", std::string(text)};
    // Checked after the ASCII test, so a text that is both too long and non-ASCII gets the ASCII
    // message.
    if (text.size() > max_length)
        return UidParseError{"UID should be at most 36 characters long", std::string(text)};
    UID uid;
    std::copy(text.begin(), text.end(), uid.bytes_.begin());
    // The length fits in a byte because it is at most 36 here.
    uid.length_ = static_cast<std::uint8_t>(text.size());
    return uid;
}

} // namespace vendrel::util
