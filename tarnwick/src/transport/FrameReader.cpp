#include "transport/FrameReader.h"

#include <glog/logging.h>

#include <cstring>

namespace vornix {

namespace {

constexpr std::size_t kLengthSize = sizeof(int32_t);

}  // namespace

bool FrameReader::feed(const void* data, std::size_t size, const FrameCallback& on_frame) {
  const char* bytes = static_cast<const char*>(data);
  buffer.insert(buffer.end(), bytes, bytes + size);
  std::size_t consumed = 0;
  while (buffer.size() - consumed >= kLengthSize) {
    int32_t length = 0;
    std::memcpy(&length, buffer.data() + consumed, kLengthSize);
    if (length < 0 || length > kMaxFrameLength) {
      LOG(ERROR) << "invalid frame length " << length << ", the limit is " << kMaxFrameLength;
      return false;
    }
    const std::size_t frame_size = kLengthSize + static_cast<std::size_t>(length);
    if (buffer.size() - consumed < frame_size) {
      break;
    }
    if (!on_frame(buffer.data() + consumed + kLengthSize, length)) {
      return false;
    }
    consumed += frame_size;
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
  return true;
}

}  // namespace vornix
