#include "transport/FrameReader.h"

#include <glog/logging.h>

#include <cstring>

namespace vornix {

namespace {

constexpr std::size_t kLengthSize = sizeof(int32_t);

}  // namespace

// Delivered bytes are dropped here, when room is needed, rather than after every frame.
char* FrameReader::reserve(std::size_t size) {
  if (begin > 0) {
    std::memmove(buffer.data(), buffer.data() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  if (buffer.size() < end + size) {
    buffer.resize(end + size);
  }
  return buffer.data() + end;
}

bool FrameReader::received(std::size_t size, const FrameCallback& on_frame) {
  end += size;
  while (end - begin >= kLengthSize) {
    int32_t length = 0;
    std::memcpy(&length, buffer.data() + begin, kLengthSize);
    if (length < 0 || length > kMaxFrameLength) {
      LOG(ERROR) << "invalid frame length " << length << ", the limit is " << kMaxFrameLength;
      return false;
    }
    const std::size_t frame_size = kLengthSize + static_cast<std::size_t>(length);
    if (end - begin < frame_size) {
      break;
    }
    if (!on_frame(buffer.data() + begin + kLengthSize, length)) {
      return false;
    }
    begin += frame_size;
  }
  if (begin == end) {
    begin = end = 0;
  }
  return true;
}

bool FrameReader::feed(const void* data, std::size_t size, const FrameCallback& on_frame) {
  if (size == 0) {
    return true;  // nothing new; data may be null then, which memcpy does not allow
  }
  std::memcpy(reserve(size), data, size);
  return received(size, on_frame);
}

}  // namespace vornix
