#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "protocol_responses.pb.h"
#include "responder/ProtobufResponder.h"
#include "wait_bound.h"

namespace vornix::testing_support {

// Stands in for the TCP client: keeps every frame the responder writes.
class FrameCollector {
 public:
  ProtobufResponder::SendCallback callback() {
    return [this](const void* data, unsigned long size) {
      {
        std::lock_guard lock(mutex);
        frames.emplace_back(static_cast<const char*>(data), size);
      }
      arrived.notify_all();
      return 0;
    };
  }

  // The next frame, waiting for it for a while; empty when none came.
  std::string next() {
    std::unique_lock lock(mutex);
    if (!arrived.wait_for(lock, kWaitBound, [this] { return taken < frames.size(); })) {
      return {};
    }
    return frames[taken++];
  }

  std::size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }

 private:
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> frames;
  std::size_t taken = 0;
};

// The message of a frame, after checking its length prefix.
inline CompositeResponse ParseFrame(const std::string& frame) {
  CompositeResponse response;
  int32_t length = -1;
  if (frame.size() >= sizeof(length)) {
    std::memcpy(&length, frame.data(), sizeof(length));
  }
  if (length >= 0 && static_cast<std::size_t>(length) + sizeof(length) == frame.size()) {
    response.ParseFromString(frame.substr(sizeof(length)));
  }
  return response;
}

// "field", or "composite_broadcast.field" for a notification; "" unless exactly one is set.
inline std::string FieldPath(const google::protobuf::Message& envelope) {
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  envelope.GetReflection()->ListFields(envelope, &fields);
  if (fields.size() != 1) {
    return {};
  }
  if (fields[0]->name() != "composite_broadcast") {
    return fields[0]->name();
  }
  const std::string inner = FieldPath(envelope.GetReflection()->GetMessage(envelope, fields[0]));
  return inner.empty() ? "" : "composite_broadcast." + inner;
}

}  // namespace vornix::testing_support
