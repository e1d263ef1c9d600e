#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vornix {

// Cuts the byte stream received from the controlling application into frames: a 4-byte signed
// length N in host byte order, then N bytes of one serialized message. Bytes are received
// straight into its buffer and frames handed over from there, without a copy.
class FrameReader {
 public:
  // Receives the message bytes of one frame; they are valid only during the call.
  // Returning false stops the reader.
  using FrameCallback = std::function<bool(const void* data, int32_t size)>;

  // Frames announcing more than this are refused: the reader ends instead of buffering them.
  static constexpr int32_t kMaxFrameLength = 64 * 1024 * 1024;

  // Room for `size` more bytes after those received so far: receive into it, then call received().
  char* reserve(std::size_t size);

  // `size` bytes were written into the room that reserve() gave: hands every frame now complete
  // to `on_frame`, in order; the bytes of a frame not yet complete are kept. False when a frame
  // length is invalid or the callback returned false: the stream cannot be read further.
  bool received(std::size_t size, const FrameCallback& on_frame);

  // Appends bytes received elsewhere, as reserve() and received() do.
  bool feed(const void* data, std::size_t size, const FrameCallback& on_frame);

  // Bytes received but not yet delivered.
  std::size_t pending() const { return end - begin; }

 private:
  std::vector<char> buffer;
  // The bytes received and not yet delivered lie between these two.
  std::size_t begin = 0;
  std::size_t end = 0;
};

}  // namespace vornix
