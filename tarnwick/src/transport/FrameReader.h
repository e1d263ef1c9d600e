#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vornix {

// Cuts the byte stream received from the controlling application into frames: a 4-byte signed
// length N in host byte order, then N bytes of one serialized message.
class FrameReader {
 public:
  // Receives the message bytes of one frame; they are valid only during the call.
  // Returning false stops the reader.
  using FrameCallback = std::function<bool(const void* data, int32_t size)>;

  // Frames announcing more than this are refused: the reader ends instead of buffering them.
  static constexpr int32_t kMaxFrameLength = 64 * 1024 * 1024;

  // Appends received bytes and hands every frame now complete to `on_frame`, in order; the
  // bytes of a frame not yet complete are kept for the next call. False when a frame length is
  // invalid or the callback returned false: the stream cannot be read further.
  bool feed(const void* data, std::size_t size, const FrameCallback& on_frame);

  // Bytes received but not yet delivered.
  std::size_t pending() const { return buffer.size(); }

 private:
  std::vector<char> buffer;
};

}  // namespace vornix
