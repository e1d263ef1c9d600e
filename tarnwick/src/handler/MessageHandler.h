#pragma once

namespace vornix {

// Consumer of incoming frames.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;

  // Handles one frame; false asks the reader to stop.
  virtual bool HandleMessage(const void* data, unsigned long size) = 0;
};

}  // namespace vornix
