/*
 * Tests FrameReader, which splits a byte stream of 4-byte native-order length prefixes and
 * payloads into whole frames. Receive feeds the stream in chosen pieces through reserve and
 * received, collects each frame the callback gets, and reports what is still buffered. The cases
 * cut one stream in several ways, feed an empty read with no buffer, and leave the last frame one
 * byte short.
 */
#include "transport/FrameReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vornix {
namespace {

std::string Framed(const std::vector<std::string>& messages) {
  std::string stream;
  for (const std::string& message : messages) {
    const auto length = static_cast<int32_t>(message.size());
    // The length is copied in host byte order, the layout the reader is expected to parse.
    stream.append(reinterpret_cast<const char*>(&length), sizeof(length)).append(message);
  }
  return stream;
}

// Receives `stream` in pieces of the given sizes, the way the TCP client does: into the room
// the reader gives, each piece in a room larger than itself.
std::vector<std::string> Receive(const std::string& stream, const std::vector<std::size_t>& pieces,
                                 std::size_t& pending) {
  FrameReader reader;
  std::vector<std::string> frames;
  std::size_t offset = 0;
  for (const std::size_t piece : pieces) {
    // The room is larger than the piece, like a socket read that fills less than it was offered;
    // only `piece` bytes are copied in and reported.
    char* room = reader.reserve(piece + 100);
    std::memcpy(room, stream.data() + offset, piece);
    offset += piece;
    EXPECT_TRUE(reader.received(piece, [&](const void* data, int32_t size) {
      frames.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(size));
      return true;
    }));
  }
  pending = reader.pending();
  return frames;
}

TEST(FrameReader, DeliversEachFrameOnceHoweverTheStreamIsCut) {
  const std::vector<std::string> messages{"first", "", std::string(5000, 'x'), "last"};
  const std::string stream = Framed(messages);
  // Frames end at 9, 13, 5017 and 5025. The cuts at 1, 3 and 6 split the first prefix and payload;
  // 11 ends inside the empty frame's prefix, 15 inside the large frame's prefix, and 4015 inside
  // its payload.
  const std::vector<std::vector<std::size_t>> cuts{
      {stream.size()},
      {1, 2, 3, stream.size() - 6},
      {11, 4, 4000, stream.size() - 4015},
  };
  for (const auto& cut : cuts) {
    std::size_t pending = 0;
    EXPECT_EQ(Receive(stream, cut, pending), messages);
    EXPECT_EQ(pending, 0U);
  }
}

// An empty read may come with no buffer at all.
TEST(FrameReader, AnEmptyFeedWithNoBufferDeliversNothing) {
  FrameReader reader;
  EXPECT_TRUE(reader.feed(nullptr, 0, [](const void*, int32_t) { return false; }));
  EXPECT_EQ(reader.pending(), 0U);
}

TEST(FrameReader, KeepsTheStartOfAFrameUntilItIsWhole) {
  const std::string stream = Framed({"one", "two"});
  std::size_t pending = 0;
  EXPECT_EQ(Receive(stream, {stream.size() - 1}, pending), std::vector<std::string>{"one"});
  // The second frame is one byte short, so its 4-byte prefix and the 2 payload bytes that arrived
  // stay pending.
  EXPECT_EQ(pending, sizeof(int32_t) + 2);
}

}  // namespace
}  // namespace vornix
